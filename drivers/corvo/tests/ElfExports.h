// The names a shared library exports: the defined global and weak symbols of
// its dynamic symbol table, read from the file (64-bit ELF only; an empty
// list for anything else).
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

// Reads the whole file into memory, then walks the dynamic symbol tables among its sections. A
// missing file, or one shorter than an ELF header, gives an empty set, and a name defined twice
// appears once.
inline std::set<std::string> ElfExportedNames(const std::string& path)
{
    std::set<std::string> names;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
    // A section header that would run past the file's end comes back zeroed, so its type is not
    // SHT_DYNSYM and the loop skips it.
    auto section = [&](size_t index) {
        Elf64_Shdr s{};
        const size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (at + sizeof(s) <= bytes.size()) std::memcpy(&s, bytes.data() + at, sizeof(s));
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym)) continue;
        // A symbol table's sh_link is the index of the string table that holds its names.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size &&
                                            at + sizeof(Elf64_Sym) <= bytes.size();
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + at, sizeof(symbol));
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined symbols are imports, and local ones cannot be linked to from outside.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            const size_t name = strings.sh_offset + symbol.st_name;
            // strnlen stops at the end of the buffer, so an unterminated name is not read beyond
            // it.
            if (name < bytes.size()) names.insert(std::string(bytes.data() + name, strnlen(bytes.data() + name, bytes.size() - name)));
        }
    }
    return names;
}
