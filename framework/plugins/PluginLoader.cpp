#include "framework/plugins/PluginLoader.h"

#include <exception>

#include "platform/log/Log.h"

template <class Interface>
CPluginLoaderT<Interface>::~CPluginLoaderT()
{
    FreeLibrary();
}

template <class Interface>
int CPluginLoaderT<Interface>::Load(const std::string& fileName, CLog* log)
{
    FreeLibrary();

    try {
        m_library.Load(fileName);
    } catch (const std::exception& e) {
        if (log != nullptr) log->alarm(Kind::kLoadFailed, fileName.c_str(), e.what());
        return kNotLoadable;
    }

    auto create = reinterpret_cast<typename Kind::CreateFn>(m_library.Symbol(Kind::kCreateName));
    m_destroy = reinterpret_cast<typename Kind::DestroyFn>(m_library.Symbol(Kind::kDestroyName));
    if (create == nullptr || m_destroy == nullptr) {
        if (log != nullptr) log->alarm("%s", Kind::kExportsMissing);
        m_destroy = nullptr;
        m_library.Free();
        return Kind::kExportsMissingResult;
    }

    // A create export must not throw; one that does counts as making no object.
    try {
        m_object = create();
    } catch (...) {
        m_object = nullptr;
    }
    return m_object == nullptr ? kNoObject : 0;
}

template <class Interface>
void CPluginLoaderT<Interface>::DestroyObject()
{
    if (m_destroy == nullptr || m_object == nullptr) return;
    Interface* object = m_object;
    typename Kind::DestroyFn destroy = m_destroy;
    m_object = nullptr;
    m_destroy = nullptr;
    try {
        destroy(object);
    } catch (...) {
        // A destroy export must not throw; there is nothing left to undo.
    }
}

template <class Interface>
void CPluginLoaderT<Interface>::FreeLibrary()
{
    // No object may outlive its code, and the destroy address dies with it.
    DestroyObject();
    m_destroy = nullptr;
    m_library.Free();
}

template class CPluginLoaderT<IFpdConnection>;
template class CPluginLoaderT<IFpdCalibration>;
