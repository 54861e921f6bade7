// Makes the calling thread format and parse numbers in the C locale for the
// lifetime of the object, whatever locale the process has set: the kit writes
// "1.5", never "1,5", into logs, texts and files. Only the calling thread is
// affected; other threads keep their locale.
#pragma once

#include <clocale>
#include <locale.h>

class ScopedCLocale {
public:
    ScopedCLocale() : m_previous(uselocale(CLocale())) {}
    ~ScopedCLocale()
    {
        if (m_previous != static_cast<locale_t>(0)) uselocale(m_previous);
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    static locale_t CLocale()
    {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return c;
    }

    locale_t m_previous;
};
