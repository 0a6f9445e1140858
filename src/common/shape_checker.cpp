// common/shape_checker.cpp: the record rules, applied event by event.
#include "common/shape_checker.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"

namespace quill::strict_json {

// Checks JSON events one at a time against a stack of open containers and builds the normalised
// value from the inside out. Scalars and container starts ask next_slot what the innermost frame
// accepts next; a finished value goes through store into that frame, or becomes the result when no
// frame is open. The end functions pop their own frame first, so that its value lands in the
// parent. In a record object key must come before each value, as it selects the field the value is
// checked against. A refusal is kept for the caller, and no event may follow it.
std::string describe_type(Type const& type)
{
    if (type.container == Container::Array)
        return "a sequence";
    if (type.container == Container::Map)
        return "a map";
    // The kind speaks for the whole type only when there is no container. For a list or map it is
    // the element's kind, so a list of u8 has already been described as "a sequence".
    switch (type.kind) {
    case Kind::Boolean: return "a boolean";
    case Kind::String: return "a string";
    case Kind::U8: return "u8";
    case Kind::U16: return "u16";
    case Kind::U32: return "u32";
    case Kind::U64: return "u64";
    case Kind::I64: return "i64";
    case Kind::F64: return "f64";
    case Kind::Record: return fmt::format("struct {}", type.record->name);
    case Kind::Any: return "any value";
    }
    return "any value";
}

std::string describe_value(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        // A float always shows that it is one, so 1.0 does not read as the integer 1.
        double const number = value.get<double>();
        auto text = format_shortest(number);
        if (std::isfinite(number) && text.find('.') == std::string::npos)
            text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string:
        // By default dump throws on ill-formed UTF-8; with replace it writes a substitute
        // character, so a refusal can still be worded for such a string. It also adds the quotes
        // and escapes.
        return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    }
    return "null";
}

namespace detail {

namespace {

std::string invalid_type(Json const& found, Type const& expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_value(found), describe_type(expected));
}

std::string invalid_value(Json const& found, Type const& expected)
{
    return fmt::format("invalid value: {}, expected {}", describe_value(found), describe_type(expected));
}

// U64 falls to the default, where the limit is the largest value the type holds and the comparison
// in convert_scalar cannot fail.
std::uint64_t max_of(Kind kind)
{
    switch (kind) {
    case Kind::U8: return std::numeric_limits<std::uint8_t>::max();
    case Kind::U16: return std::numeric_limits<std::uint16_t>::max();
    case Kind::U32: return std::numeric_limits<std::uint32_t>::max();
    default: return std::numeric_limits<std::uint64_t>::max();
    }
}

// The fewest values the array form of a record may hold: up to its last field that is not Omittable.
std::size_t min_array_length(RecordSpec const& spec)
{
    // A field that may be omitted still has to be filled when a later one may not, because array
    // values are matched by position. With fields required, omittable, required, omittable the
    // length ends at 3: only the last can be left off.
    std::size_t length = 0;
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].presence != Presence::Omittable)
            length = i + 1;
    return length;
}

// Moves the values out, one per declared field in the same order. A field that was not given still
// holds the null it was created with, so the object has every declared field whichever form the
// record was read from.
Json record_object(RecordSpec const& spec, std::vector<Json>& values)
{
    Json object = Json::object();
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
        object[std::string(spec.fields[i].name)] = std::move(values[i]);
    return object;
}

} // namespace

// Null passes here only for Any; scalar deals with nullable fields before calling. The stored
// number type follows the declared kind, not the input: signed for I64, unsigned for U8 to U64,
// double for F64. A float is refused for an integer kind even when it is whole, so 1.0 for u8 is
// an invalid type, while 300 is an invalid value.
Result<Json> convert_scalar(Type const& type, Json const& value)
{
    if (type.container != Container::None || type.kind == Kind::Record)
        return fail(invalid_type(value, type));
    switch (type.kind) {
    case Kind::Any:
        return value;
    case Kind::Boolean:
        if (!value.is_boolean())
            return fail(invalid_type(value, type));
        return value;
    case Kind::String:
        if (!value.is_string())
            return fail(invalid_type(value, type));
        return value;
    case Kind::F64:
        if (!value.is_number())
            return fail(invalid_type(value, type));
        // Integers are accepted too and become doubles, so 3 is stored as 3.0.
        return Json(value.get<double>());
    case Kind::I64:
        if (!value.is_number_integer())
            return fail(invalid_type(value, type));
        // An unsigned value above the signed maximum has to be caught before the conversion below,
        // which cannot represent it: 9223372036854775808 is one too many.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return fail(invalid_value(value, type));
        return Json(value.get<std::int64_t>());
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
    case Kind::U64:
        if (!value.is_number_integer())
            return fail(invalid_type(value, type));
        // The sign is tested before the value is read as unsigned. Otherwise -1 would turn into
        // 18446744073709551615 and pass the limit for U64.
        if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)
            return fail(invalid_value(value, type));
        if (value.get<std::uint64_t>() > max_of(type.kind))
            return fail(invalid_value(value, type));
        return Json(value.get<std::uint64_t>());
    case Kind::Record:
        break;
    }
    return fail(invalid_type(value, type));
}

ShapeChecker::ShapeChecker(Type const& root)
    : m_root(root)
{
}

// Returns false in every case, so that a caller can record the refusal and reject the event in one
// statement.
bool ShapeChecker::refuse(Error message, Place place)
{
    m_refusal = { std::move(message), place };
    return false;
}

// Only looks: the position in a record array moves on in store. A container therefore gets its
// slot when it starts, and its value is stored at that same position when it ends.
bool ShapeChecker::next_slot(Slot& slot)
{
    auto typed = [&](Type const& type, bool nullable) {
        // A list or map of Any is still typed, since its container must match; its elements are
        // what become Any.
        bool const any = type.kind == Kind::Any && type.container == Container::None;
        slot = { any ? Slot::Mode::Any : Slot::Mode::Typed, type, nullable };
        return true;
    };
    if (m_frames.empty())
        return typed(m_root, false);

    Frame const& top = m_frames.back();
    switch (top.role) {
    case Frame::Role::RecordObject: {
        // The largest index is the mark key leaves for a name the record does not declare. It must
        // be tested before fields is indexed with it.
        if (top.index == std::numeric_limits<std::size_t>::max()) {
            slot = { Slot::Mode::Skip, {}, true };
            return true;
        }
        auto const& field = top.type.record->fields[top.index];
        return typed(field.type, field.presence != Presence::Required);
    }
    case Frame::Role::RecordArray: {
        auto const& fields = top.type.record->fields;
        // With two fields, the values at index 0 and 1 are taken and a third element is refused
        // here, before anything is stored for it.
        if (top.index >= fields.size())
            return refuse("trailing characters", Place::TokenStart);
        return typed(fields[top.index].type, fields[top.index].presence != Presence::Required);
    }
    case Frame::Role::List:
    case Frame::Role::Map:
        // The frame's type is already the element type. Null elements are not allowed unless that
        // type is Any, which accepts them through its own mode.
        return typed(top.type, false);
    case Frame::Role::AnyObject:
    case Frame::Role::AnyArray:
        slot = { Slot::Mode::Any, ANY, true };
        return true;
    case Frame::Role::Skip:
        slot = { Slot::Mode::Skip, {}, true };
        return true;
    }
    return true;
}

bool ShapeChecker::store(Json value)
{
    // With no frame open the value is the root itself, either a lone scalar or the outermost
    // container that has just been popped.
    if (m_frames.empty()) {
        m_result = std::move(value);
        m_complete = true;
        return true;
    }
    Frame& top = m_frames.back();
    switch (top.role) {
    case Frame::Role::RecordObject:
        if (top.index != std::numeric_limits<std::size_t>::max())
            top.fields[top.index] = std::move(value);
        break;
    case Frame::Role::RecordArray:
        // This is the only place the index advances. It both selects the next field and counts the
        // values that end_array compares with the minimum, so an accepted null counts as well.
        top.fields[top.index++] = std::move(value);
        break;
    case Frame::Role::List:
    case Frame::Role::AnyArray:
        top.value.push_back(std::move(value));
        break;
    case Frame::Role::Map:
    case Frame::Role::AnyObject:
        top.value[top.key] = std::move(value);   // A repeated key keeps its last value.
        break;
    case Frame::Role::Skip:
        break;
    }
    return true;
}

bool ShapeChecker::scalar(Json value)
{
    Slot slot;
    if (!next_slot(slot))
        return false;
    switch (slot.mode) {
    case Slot::Mode::Skip:
        return true;
    case Slot::Mode::Any:
        return store(std::move(value));
    case Slot::Mode::Typed: {
        // Null has to be let through before convert_scalar, which refuses it for every type that
        // is not Any.
        if (value.is_null() && slot.nullable)
            return store(nullptr);
        auto converted = convert_scalar(slot.type, value);
        if (!converted)
            return refuse(std::move(converted).error());
        return store(std::move(*converted));
    }
    }
    return true;
}

bool ShapeChecker::start_container(bool object)
{
    // The limit is tested before the push, so at most MAX_DEPTH containers are open at once.
    // Skipped containers get a frame too and count towards it.
    if (m_frames.size() >= MAX_DEPTH)
        return refuse(Error(std::string(NESTING_REFUSAL), ErrorKind::NestingTooDeep));
    Slot slot;
    if (!next_slot(slot))
        return false;

    Frame frame { .role = Frame::Role::Skip, .type = slot.type };
    switch (slot.mode) {
    case Slot::Mode::Skip:
        break;
    case Slot::Mode::Any:
        frame.role = object ? Frame::Role::AnyObject : Frame::Role::AnyArray;
        frame.value = object ? Json::object() : Json::array();
        break;
    case Slot::Mode::Typed: {
        Container const wanted = object ? Container::Map : Container::Array;
        if (slot.type.container == wanted) {
            frame.role = object ? Frame::Role::Map : Frame::Role::List;
            // Dropping the container leaves the element type in the frame: for a list of u8,
            // next_slot then hands out plain u8 for each element.
            frame.type.container = Container::None;
            frame.value = object ? Json::object() : Json::array();
        } else if (slot.type.container == Container::None && slot.type.kind == Kind::Record) {
            // A record can be read from either form: with fields a and b, {"a":1,"b":2} and [1,2]
            // give the same object.
            frame.role = object ? Frame::Role::RecordObject : Frame::Role::RecordArray;
            // Each new entry is null, which is what an absent field ends up as.
            frame.fields.resize(slot.type.record->fields.size());
            frame.seen.resize(slot.type.record->fields.size());
        } else {
            // An empty container stands in for the one found, as the message shows only its type:
            // "invalid type: map, expected u8".
            return refuse(invalid_type(object ? Json::object() : Json::array(), slot.type));
        }
        break;
    }
    }
    m_frames.push_back(std::move(frame));
    return true;
}

bool ShapeChecker::start_object() { return start_container(true); }

bool ShapeChecker::start_array() { return start_container(false); }

bool ShapeChecker::key(std::string name)
{
    // There must be an open frame, since back() on an empty vector is undefined.
    Frame& top = m_frames.back();
    switch (top.role) {
    case Frame::Role::RecordObject: {
        auto const& fields = top.type.record->fields;
        top.index = std::numeric_limits<std::size_t>::max();   // Unknown keys are skipped.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name)
                continue;
            // Only declared fields are held to one appearance; a repeated unknown name is skipped
            // each time.
            if (top.seen[i])
                return refuse(fmt::format("duplicate field `{}`", name));
            top.seen[i] = true;
            top.index = i;
            break;
        }
        break;
    }
    case Frame::Role::Map:
    case Frame::Role::AnyObject:
        top.key = std::move(name);
        break;
    default:
        break;
    }
    return true;
}

bool ShapeChecker::end_object()
{
    Frame frame = std::move(m_frames.back());
    m_frames.pop_back();
    switch (frame.role) {
    case Frame::Role::RecordObject: {
        auto const& spec = *frame.type.record;
        // The seen flags decide, not the values: a required field of type Any may be given as
        // null, which looks the same as one left out. The first missing field in declared order is
        // reported.
        for (std::size_t i = 0; i < spec.fields.size(); ++i)
            if (!frame.seen[i] && spec.fields[i].presence == Presence::Required)
                return refuse(fmt::format("missing field `{}`", spec.fields[i].name));
        return store(record_object(spec, frame.fields));
    }
    case Frame::Role::Skip:
        return true;
    default:
        return store(std::move(frame.value));
    }
}

bool ShapeChecker::end_array()
{
    Frame frame = std::move(m_frames.back());
    m_frames.pop_back();
    switch (frame.role) {
    case Frame::Role::RecordArray: {
        auto const& spec = *frame.type.record;
        // Too many values were refused as they arrived, so only too few are left to catch. With
        // two required fields, [1] gives "invalid length 1" and "with 2 elements"; the latter
        // counts omittable fields as well.
        if (frame.index < min_array_length(spec)) {
            auto const count = spec.fields.size();
            return refuse(fmt::format("invalid length {}, expected struct {} with {} element{}", frame.index, spec.name,
                count, count == 1 ? "" : "s"));
        }
        return store(record_object(spec, frame.fields));
    }
    case Frame::Role::Skip:
        return true;
    default:
        return store(std::move(frame.value));
    }
}

} // namespace detail

} // namespace quill::strict_json
