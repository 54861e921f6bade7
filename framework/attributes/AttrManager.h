// CAttrManager: the base of the attribute manager. It owns every attribute
// of a detector in a table indexed by id (exactly 6000 slots, ids 0-5999),
// keeps a map from key to attribute, and turns each value change of a keyed
// attribute into a raise of its change event.
//
// A concrete manager fills the table in BuildTable (with AddAttr) and, in its
// constructor, calls BuildTable, RebuildKeyMap and InstallChangeCallbacks in
// that order; its destructor calls RemoveChangeCallbacks before this base
// deletes the attributes.
//
// Thread safety: built and destroyed on the initialising thread; between the
// two the table and the key map are read-only and may be read from any
// thread. Attribute values change on any thread; the change event is raised
// on the writing thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/attributes/Attr.h"
#include "framework/attributes/PropertyT.h"
#include "framework/events/HTEvent.h"

class CAttrManager {
public:
    /// Number of slots of the id table; every id lies in 0..kTableSize-1.
    static constexpr int32_t kTableSize = 6000;
    using AttrTable = std::vector<CAttr*>;

    CAttrManager();
    virtual ~CAttrManager();
    CAttrManager(const CAttrManager&) = delete;
    CAttrManager& operator=(const CAttrManager&) = delete;

    /// Creates the catalogue's attributes and puts them into the table.
    virtual void BuildTable() = 0;

    /// The id table (6000 entries, null where no attribute has the id).
    CPropertyT<const AttrTable&> Attrs;
    /// The change event: raised with event id 0 and a CEventArgs {code 0,
    /// sender = the changed CAttr} after every value change of a keyed
    /// attribute.
    CPropertyT<CHTEvent&> ChangeEvent;

    /// The attribute of `id`, or null when the id lies outside 0..5999 or no
    /// attribute has it.
    CAttr* Find(int32_t id) const;
    /// The attribute whose key is exactly `key`, or null.
    CAttr* FindByKey(std::string_view key) const;
    /// Number of attributes in the table.
    int32_t Count() const;

    /// The change callback installed on every keyed attribute: raises the
    /// change event of the manager given as user data. Does nothing when the
    /// attribute or the manager is null.
    static void OnAttrChanged(CAttr* attr, void* manager);

protected:
    /// Puts the attribute into the slot of its id and takes ownership. An id
    /// outside 0..5999 is refused (false; the attribute is deleted). An
    /// attribute already in the slot is replaced and deleted.
    bool AddAttr(std::unique_ptr<CAttr> attr);
    /// Rebuilds the key map from the table in index order; of two attributes
    /// with the same key the one with the higher id stays.
    void RebuildKeyMap();
    /// Sets OnAttrChanged with this manager on every attribute with a key.
    void InstallChangeCallbacks();
    /// Removes the change callback of every keyed attribute again.
    void RemoveChangeCallbacks();
    /// Empties the key map, deletes every attribute and empties the table.
    void Clear();

private:
    AttrTable m_attrs;
    std::map<std::string, CAttr*, std::less<>> m_keyMap;
    CHTEvent m_changeEvent;
};
