// Test helper: switches the calling thread to a German locale, whose decimal
// separator is ',' and whose numbers are grouped, for the lifetime of the
// object. The locale is compiled once per process into a temporary folder
// (localedef of the Debian "locales" data); Available() is false where that
// data is missing, and the test then skips.
#pragma once

#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

class CommaLocale {
public:
    CommaLocale() : m_locale(Compiled()), m_previous(m_locale ? uselocale(m_locale) : static_cast<locale_t>(0)) {}
    ~CommaLocale()
    {
        if (m_previous) uselocale(m_previous);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Available() const { return m_locale != static_cast<locale_t>(0); }

private:
    static locale_t Compiled()
    {
        static const locale_t compiled = [] {
            locale_t existing = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
            if (existing) return existing;
            char dir[] = "/tmp/fpd-locale-XXXXXX";
            if (mkdtemp(dir) == nullptr) return static_cast<locale_t>(0);
            const std::string command =
                std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return static_cast<locale_t>(0);
            setenv("LOCPATH", dir, 1);
#if defined(__SANITIZE_ADDRESS__)
            // The C library keeps the search path of a LOCPATH lookup for the
            // life of the process; that is not a leak of ours.
            __lsan_disable();
#endif
            locale_t made = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
#if defined(__SANITIZE_ADDRESS__)
            __lsan_enable();
#endif
            unsetenv("LOCPATH");
            // The loaded locale is mapped into memory; its files can go.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            return made;
        }();
        return compiled;
    }

    locale_t m_locale;
    locale_t m_previous;
};
