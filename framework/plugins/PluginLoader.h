// The loaders of the two plug-ins of a detector object: the connection
// plug-in (IFpdConnection) and the calibration plug-in (IFpdCalibration).
// Each holds the library, the address of its destroy export and the object
// its create export made.
//
// Life cycle, as the detector object drives it: Load at initialisation,
// DestroyObject at teardown (the library stays loaded), FreeLibrary in the
// detector's destructor (calibration first, then connection). The destructor
// of a loader destroys an object that is still held before it frees the
// library, so that no object outlives its code.
//
// Not thread-safe: the detector's command lock serialises these operations.
#pragma once

#include <string>

#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"
#include "fpd/IFpdConnection.h"
#include "framework/plugins/SysDll.h"

class CLog;

/// The names, texts and codes that differ between the two plug-in kinds.
template <class Interface>
struct PluginKind;

template <>
struct PluginKind<IFpdConnection> {
    using CreateFn = CreateFpdConnectionObjFn;
    using DestroyFn = DestroyFpdConnectionObjFn;
    static constexpr const char* kCreateName = "CreateFpdConnectionObj";
    static constexpr const char* kDestroyName = "DestroyFpdConnectionObj";
    static constexpr const char* kLoadFailed =
        "Create connection object failed, load DLL module '%s' failed, SystemError:%s";
    static constexpr const char* kExportsMissing =
        "Create connection object failed, load function 'CreateFpdConnectionObj' | 'DestroyFpdConnectionObj' failed";
    static constexpr int kExportsMissingResult = fpd::kLoadLibraryFailed;
};

template <>
struct PluginKind<IFpdCalibration> {
    using CreateFn = CreateFpdCalibrationObjFn;
    using DestroyFn = DestroyFpdCalibrationObjFn;
    static constexpr const char* kCreateName = "CreateFpdCalibrationObj";
    static constexpr const char* kDestroyName = "DestroyFpdCalibrationObj";
    static constexpr const char* kLoadFailed =
        "Create calibration object failed, load DLL module '%s' failed, SystemError:%s";
    static constexpr const char* kExportsMissing =
        "Create calibration object failed, load function 'CreateFpdCalibrationObj' | 'DestroyFpdCalibrationObj' failed";
    static constexpr int kExportsMissingResult = fpd::kCreateInstanceFailed;
};

template <class Interface>
class CPluginLoaderT {
public:
    using Kind = PluginKind<Interface>;

    /// Result of a library that cannot be loaded.
    static constexpr int kNotLoadable = fpd::kLoadLibraryFailed;
    /// Result of a create export that made no object.
    static constexpr int kNoObject = fpd::kCreateInstanceFailed;

    CPluginLoaderT() = default;
    ~CPluginLoaderT();
    CPluginLoaderT(const CPluginLoaderT&) = delete;
    CPluginLoaderT& operator=(const CPluginLoaderT&) = delete;

    /// Loads the library `fileName` (a bare file name, see sysdll), finds its
    /// two exports and creates the object. 0; 9 when the library cannot be
    /// loaded; when an export is missing 9 (connection) or 10 (calibration),
    /// and the library is freed again; 10 when the create export returns
    /// null, and the library and destroy export stay. Failures other than a
    /// null object are logged at alarm level on `log` (may be null).
    /// Whatever the loader held before is destroyed and freed first.
    int Load(const std::string& fileName, CLog* log);

    /// The object, or null. Owned by the plug-in; DestroyObject releases it.
    Interface* Object() const { return m_object; }
    /// True while the address of the destroy export is held.
    bool HasDestroyFunction() const { return m_destroy != nullptr; }
    const sysutil::sysdll& Library() const { return m_library; }

    /// When both the destroy export and the object are held, destroys the
    /// object and clears both. The library stays loaded.
    void DestroyObject();
    /// Frees the library, destroying a held object first; the destroy
    /// address is cleared with it.
    void FreeLibrary();

private:
    sysutil::sysdll m_library;
    typename Kind::DestroyFn m_destroy = nullptr;
    Interface* m_object = nullptr;
};

using CConnectionLoader = CPluginLoaderT<IFpdConnection>;
using CCalibrationLoader = CPluginLoaderT<IFpdCalibration>;

extern template class CPluginLoaderT<IFpdConnection>;
extern template class CPluginLoaderT<IFpdCalibration>;
