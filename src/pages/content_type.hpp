#pragma once
// Content types of the served files: first by the name's extension, else
// detected from the first bytes the way browsers sniff them (the WHATWG MIME
// sniffing signatures). The type does not depend on the machine's type
// registry, so every machine serves the page alike.
//
// Thread-safety: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace pages {

// How many leading bytes detection looks at.
inline constexpr std::size_t sniffLength = 512;

// The type for the extension of `name` (the part of its last path element
// from the last "."), compared without regard to case; empty when the
// extension has no fixed entry.
std::string_view contentTypeByExtension(std::string_view name);

// The type detected from `data` (only its first `sniffLength` bytes count):
// a known signature's type, "text/plain; charset=utf-8" for bytes that look
// like text, else "application/octet-stream".
std::string_view detectContentType(std::string_view data);

}  // namespace pages
