// common/json.h: the JSON value type used across the program.
//
// ordered_json keeps keys in insertion order, so payloads go out with the key order we build.
#pragma once

#include <nlohmann/json.hpp>

namespace quill {
using Json = nlohmann::ordered_json;
}
