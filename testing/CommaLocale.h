// Test helper: switches the calling thread to a German locale, whose decimal
// separator is ',' and whose numbers are grouped, for the lifetime of the
// object. Available() is false where the locale cannot be had, and the test
// then skips.
//
// The locale comes, in this order, from the system, from the folder named by
// FPD_TEST_LOCPATH (CTest compiles it there once per build tree, see
// testing/CompileCommaLocale.cmake), or, for a test program started by hand,
// from a compilation into a temporary folder under TMPDIR made once per
// process.
#pragma once

#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// GCC names an AddressSanitizer build with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define FPD_COMMA_LOCALE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FPD_COMMA_LOCALE_LSAN 1
#endif
#endif
#if defined(FPD_COMMA_LOCALE_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

class CommaLocale {
public:
    static constexpr const char* kName = "de_DE.UTF-8";

    CommaLocale() : m_locale(Loaded()), m_previous(m_locale ? uselocale(m_locale) : static_cast<locale_t>(0)) {}
    ~CommaLocale()
    {
        if (m_previous) uselocale(m_previous);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Available() const { return m_locale != static_cast<locale_t>(0); }

private:
    static locale_t Loaded()
    {
        static const locale_t loaded = [] {
            locale_t existing = newlocale(LC_ALL_MASK, kName, static_cast<locale_t>(0));
            if (existing) return existing;
            const char* prepared = std::getenv("FPD_TEST_LOCPATH");
            std::error_code ignored;
            if (prepared != nullptr && std::filesystem::exists(std::string(prepared) + "/" + kName, ignored))
                return LoadFrom(prepared);
            const char* base = std::getenv("TMPDIR");
            std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fpd-locale-XXXXXX";
            if (mkdtemp(dir.data()) == nullptr) return static_cast<locale_t>(0);
            const std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/" + kName + " >/dev/null 2>&1";
            locale_t made = std::system(command.c_str()) == 0 ? LoadFrom(dir.c_str()) : static_cast<locale_t>(0);
            // The loaded locale is mapped into memory; its files can go.
            std::filesystem::remove_all(dir, ignored);
            return made;
        }();
        return loaded;
    }

    static locale_t LoadFrom(const char* folder)
    {
        setenv("LOCPATH", folder, 1);
#if defined(FPD_COMMA_LOCALE_LSAN)
        // The C library keeps the search path of a LOCPATH lookup for the
        // life of the process; that is not a leak of ours.
        __lsan_disable();
#endif
        locale_t made = newlocale(LC_ALL_MASK, kName, static_cast<locale_t>(0));
#if defined(FPD_COMMA_LOCALE_LSAN)
        __lsan_enable();
#endif
        unsetenv("LOCPATH");
        return made;
    }

    locale_t m_locale;
    locale_t m_previous;
};
