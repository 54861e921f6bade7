// The client's view of a host's block: the name it derives from the work
// directory on its own, and the existing block opened and mapped by that
// name once it has its full size. The client never creates the block.
//
// Ownership: the view owns its mapping; the mapping stays valid after the
// host has ended and removed the name. Thread safety: none for Open and
// Close; the mapped block itself is shared as the mailbox's rules say.
#pragma once

#include <string>

#include <boost/interprocess/mapped_region.hpp>

#include "fpd/DetServiceMailbox.h"

/// The block's name for `workDir`: a '/' appended unless it ends in '/' or
/// '\', then every ':', '/' and '\' turned into '_'.
std::string ClientMappingName(const std::string& workDir);

class MailboxView {
public:
    /// True when a block of that name exists now.
    static bool Exists(const std::string& name);
    /// Removes a name that a killed host left behind; true when it was there.
    static bool Remove(const std::string& name);
    /// The permission bits of the named block, or -1.
    static int Mode(const std::string& name);

    /// Opens and maps the block when it exists with its full size; false
    /// (nothing held) otherwise.
    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const { return m_view.get_address() != nullptr; }

    DetServiceMailbox& Block() const { return *static_cast<DetServiceMailbox*>(m_view.get_address()); }

private:
    boost::interprocess::mapped_region m_view;
};
