// common/shape_checker.h: the one place where the record rules of strict_json.h are decided.
//
// The checker consumes a stream of JSON events, from the text reader (nlohmann's SAX parser) or from
// a walk over a parsed value, and builds the normalised value as it goes. The first event it refuses
// ends the reading; it then holds the refusal, which the caller places in the text or not.
// Internal to quill_common.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/strict_json.h"

namespace quill::strict_json::detail {

inline constexpr std::size_t MAX_DEPTH = MAX_NESTING;

// Where in the text a refusal belongs: after the token just read, or at the first character of the
// token just read (a surplus array element).
enum class Place { AfterToken, TokenStart };

struct Refusal {
    Error message;   // With its kind: NestingTooDeep for a document nested too deeply.
    Place place { Place::AfterToken };
};

// Checks one plain value against a plain type and returns its normalised form.
Result<Json> convert_scalar(Type const& type, Json const& value);

class ShapeChecker {
public:
    explicit ShapeChecker(Type const& root);

    // Each returns false when the event is refused; refusal() then says why. No event may follow.
    bool scalar(Json value);   // null, boolean, number or string
    bool start_object();
    bool key(std::string name);
    bool end_object();
    bool start_array();
    bool end_array();

    // True once the root value has ended.
    bool complete() const { return m_complete; }
    Json take_result() { return std::move(m_result); }
    Refusal const& refusal() const { return m_refusal; }

private:
    // One open object or array and what it has gathered so far.
    struct Frame {
        enum class Role { RecordObject, RecordArray, List, Map, AnyObject, AnyArray, Skip };
        Role role;
        Type type;                     // The record, or the element type of a list or map.
        std::vector<Json> fields;      // Records: one value per declared field.
        std::vector<bool> seen;        // Record objects: which fields were given.
        std::size_t index { 0 };       // Record objects: the current field; record arrays: values so far.
        Json value;                    // Lists, maps and ANY values.
        std::string key;               // Maps and ANY objects: the current key.
    };

    // What the next value must be.
    struct Slot {
        enum class Mode { Typed, Any, Skip } mode { Mode::Skip };
        Type type;
        bool nullable { false };
    };

    bool refuse(Error message, Place place = Place::AfterToken);
    bool next_slot(Slot& slot);
    bool start_container(bool object);
    bool store(Json value);

    Type m_root;
    std::vector<Frame> m_frames;
    Json m_result;
    bool m_complete { false };
    Refusal m_refusal;
};

} // namespace quill::strict_json::detail
