// Readers for the words and numbers of tool output; pure, no I/O.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace tarvo::diagnostics {

// Lines at line feeds and words at runs of white space: core's splitters.
using core::split_lines;
using core::split_words;

// Unsigned 32-bit decimal: an optional leading '+', then digits only.
std::optional<std::uint32_t> read_u32(std::string_view s);
// 32-bit float in plain decimal or exponent form (also "inf" and "nan"), an
// optional sign, nothing else around it.
std::optional<float> read_f32(std::string_view s);
// Dotted quad: four decimal parts 0..255 without leading zeros.
bool is_ipv4(std::string_view s);
bool is_ipv6(std::string_view s);
// Either of the two.
bool is_address(std::string_view s);
// Whether `word` is one of `table`'s entries.
bool one_of(std::string_view word, std::span<const std::string_view> table);

bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
// Removes every repetition of `suffix` at the end.
std::string_view strip_suffixes(std::string_view s, std::string_view suffix);

}  // namespace tarvo::diagnostics
