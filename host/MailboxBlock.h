// The host's shared-memory block: a POSIX shared memory object created under
// its name (create-only, mode 0600, so only the host's user reaches it), its
// pages reserved at creation and the whole block mapped for reading and
// writing.
//
// The name outlives a process on this platform, so the block that created it
// removes it again when it is released; a block that found the name taken
// never removes it while a live host holds it. The creating host holds an
// exclusive lock on the object for as long as it has it open, which ends
// with the process however it ends: a block found under the name whose lock
// nobody holds was left by a host that was killed, and is taken over (removed
// and created anew).
//
// Ownership: owned by the service object, which releases it while no lane
// or event forwarding touches the view. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

class CMailboxBlock {
public:
    CMailboxBlock() = default;
    ~CMailboxBlock();
    CMailboxBlock(const CMailboxBlock&) = delete;
    CMailboxBlock& operator=(const CMailboxBlock&) = delete;

    /// Creates the object `name` (no namespace prefix) of `size` bytes and
    /// reserves its pages, so that a full shared-memory file system fails
    /// here rather than with a bus error on first touch. 0, or the
    /// Boost.Interprocess error code (9 when the name exists already, 12 when
    /// there is no room, the system's translated code otherwise); on failure
    /// nothing is left under the name unless it existed before. A block left
    /// under the name by a host that is gone is taken over (TookOver).
    int Create(const std::string& name, size_t size);
    /// True when the last successful Create replaced a stale block, for the
    /// caller's log.
    bool TookOver() const { return m_tookOver; }
    /// Whether an object `name` exists (whoever made it); opens nothing that
    /// stays open and creates nothing.
    static bool Exists(const std::string& name);
    /// Maps the whole created object: 0, or the Boost.Interprocess error code.
    int Map();
    /// The system call and the system's reason of the last failed Create or
    /// Map, as "shm_open: File name too long"; "" after a success.
    const std::string& Error() const { return m_error; }
    /// What a Boost.Interprocess error code that Create or Map answered
    /// means, in words: 9 "the name exists already".
    static std::string CodeMeaning(int code);

    /// The mapped view, or null.
    void* Address() const { return m_view.get_address(); }
    size_t Size() const { return m_view.get_size(); }
    const std::string& Name() const { return m_name; }

    /// Unmaps the view, closes the object and removes the name it created.
    /// Harmless when nothing is held.
    void Release();

private:
    int CreateOnce(const std::string& name, size_t size);

    boost::interprocess::shared_memory_object m_object;
    boost::interprocess::mapped_region m_view;
    std::string m_name;
    std::string m_error;
    bool m_created = false;
    bool m_tookOver = false;
};
