// The one reading of every number the programs take: potctl's values,
// ports, address pins and read delays, the saved map's read delays, and
// the numbers of a "sim:" setting.
#pragma once

#include "cause.h"

#include <optional>
#include <string_view>

namespace portlines {

// Decimal digits, or 0x / 0X and hex digits, from `low` to `high`. No
// sign, no space, no exponent, no empty text; a decimal with a leading
// zero ("010") is refused, because strtol and i2c-tools read it as octal:
// the message says what they would read and what to write. So every text
// taken means what strtol base 0 reads in it. On refusal `why` names the
// text and says why, the range as "0 to 255" or as `range` where given.
std::optional<int> readNumber(std::string_view text, int low, int high, Cause &why, const Cause &range = {});

} // namespace portlines
