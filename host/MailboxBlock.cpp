#include "host/MailboxBlock.h"

#include <fcntl.h>

#include <boost/interprocess/errors.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>

namespace bip = boost::interprocess;

namespace {
constexpr unsigned kOwnerOnly = 0600;
}

CMailboxBlock::~CMailboxBlock() { Release(); }

int CMailboxBlock::Create(const std::string& name, size_t size)
{
    Release();
    try {
        bip::permissions access;
        access.set_permissions(kOwnerOnly);
        bip::shared_memory_object object(bip::create_only, name.c_str(), bip::read_write, access);
        m_name = name;
        m_created = true;
        m_object.swap(object);
    } catch (const bip::interprocess_exception& e) {
        return e.get_error_code() != bip::no_error ? e.get_error_code() : bip::other_error;
    } catch (...) {
        return bip::other_error;
    }
    // posix_fallocate answers the error number itself; it allocates every
    // page of the tmpfs file and sets the size in one step.
    const int error = ::posix_fallocate(m_object.get_mapping_handle().handle, 0, static_cast<off_t>(size));
    if (error != 0) {
        Release();
        const int code = bip::error_info(error).get_error_code();
        return code != bip::no_error ? code : bip::other_error;
    }
    return 0;
}

int CMailboxBlock::Map()
{
    try {
        bip::mapped_region view(m_object, bip::read_write);
        m_view.swap(view);
        return 0;
    } catch (const bip::interprocess_exception& e) {
        return e.get_error_code() != bip::no_error ? e.get_error_code() : bip::other_error;
    } catch (...) {
        return bip::other_error;
    }
}

void CMailboxBlock::Release()
{
    bip::mapped_region().swap(m_view);
    bip::shared_memory_object().swap(m_object);
    if (m_created) bip::shared_memory_object::remove(m_name.c_str());
    m_created = false;
}
