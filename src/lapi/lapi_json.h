#pragma once
// JSON reading and writing shared by every LAPI command: the response
// envelope, and the one set of member rules all readers and body builders use.
//
// Reading rules: an integer is a JSON number without fraction or exponent in
// the signed 32-bit range (true, 25.0, "3" and 2147483648 count as absent); a
// text is cut to its field and always terminated; an absent container counts
// as empty; lists fill in order up to their capacity. A mistyped member counts
// as absent. No helper throws.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"

namespace korb {

// A request's answer as parsed once (LapiJson::Answer).
struct ParsedAnswer {
    uint32_t responseCount = 0;  // the ResponseHeap it was parsed from
    bool isObject = false;       // the text is one JSON object
    Json::Value document;        // null unless isObject
};

class LapiJson {
public:
    // Fills info from the request's ResponseHeap (NUL-terminated text) and
    // returns the parsed document. The chain "Response", "ResponseURL",
    // "ResponseCode", "ResponseString", "StatusCode" stops at the first member
    // that is missing or mistyped; fields not reached keep their values. A
    // null info, an empty heap, text that is not JSON or a top level that is
    // not an object give a null document and leave info untouched.
    Json::Value ParseEnvelope(const Http_Request* request, LapiResponseInfo* info) const;

    // The request's answer, parsed once per answer: what a reader parsed is
    // what the dispatcher judges. An empty text is not parsed.
    const ParsedAnswer& Answer(const LapiRequest& request) const;
    // ParseEnvelope on the request's answer as parsed once; the document
    // lives as long as the request holds that answer.
    const Json::Value& ReadAnswer(const LapiRequest& request, LapiResponseInfo* info) const;
    // The envelope chain of a parsed document into info (as ParseEnvelope).
    void ReadEnvelope(const Json::Value& document, LapiResponseInfo* info) const;
};

// The process-wide JSON helper.
LapiJson* GetLapiJson();

// True when the request holds no response text (no buffer or an empty text).
bool ResponseIsEmpty(const Http_Request* request);

// Parses NUL-terminated text (comments allowed and collected). False for
// anything that is not JSON, also for nesting too deep to parse.
bool ParseJsonText(const char* text, size_t max_length, Json::Value* document);

// --- reading -------------------------------------------------------------

bool IsInt32(const Json::Value& value);

// The member of an object, or null when value is no object or lacks it.
const Json::Value* FindMember(const Json::Value& object, const char* name);

// The member when it is an object, otherwise an empty object. well_typed
// (when given) is false only when the member is present with another type.
const Json::Value& ObjectMember(const Json::Value& parent, const char* name,
                                bool* well_typed = nullptr);
// The same for arrays.
const Json::Value& ArrayMember(const Json::Value& parent, const char* name,
                               bool* well_typed = nullptr);

// Optional members: the field is written only when the member has its type.
// Each returns whether it wrote the field.
bool ReadOptionalInt(const Json::Value& object, const char* name, int32_t* field);
bool ReadOptionalUInt(const Json::Value& object, const char* name, uint32_t* field);
// Texts: cut to the field (size - 1 characters) or to max_chars if smaller.
bool ReadOptionalText(const Json::Value& object, const char* name, char* field, size_t size,
                      size_t max_chars);
template <size_t N>
bool ReadOptionalText(const Json::Value& object, const char* name, char (&field)[N]) {
    return ReadOptionalText(object, name, field, N, N - 1);
}
template <size_t N>
bool ReadOptionalTextMax(const Json::Value& object, const char* name, char (&field)[N],
                         size_t max_chars) {
    return ReadOptionalText(object, name, field, N, max_chars);
}

// Visits the elements of an array in order, at most capacity of them; fill
// (index, element) is called for the elements that are objects, the others
// keep their position.
template <class Fill>
void ForEachObjectElement(const Json::Value& array, size_t capacity, Fill fill) {
    if (!array.isArray()) {
        return;
    }
    const size_t count = array.size() < capacity ? array.size() : capacity;
    for (size_t i = 0; i < count; ++i) {
        const Json::Value& element = array[static_cast<Json::ArrayIndex>(i)];
        if (element.isObject()) {
            fill(i, element);
        }
    }
}

// Integer elements fill the list from its start; other elements are skipped
// and take no place. Returns the number of places filled.
size_t ReadPackedIntList(const Json::Value& array, int32_t* list, size_t capacity);
// Element k goes into place k when it is an integer; others leave their place.
void ReadPositionalIntList(const Json::Value& array, int32_t* list, size_t capacity);

// --- writing -------------------------------------------------------------

// A record field written as an unsigned JSON number.
Json::Value UIntValue(int32_t value);
Json::Value UIntValue(uint32_t value);

// The library's styled (indented) rendering.
std::string RenderStyled(const Json::Value& document);

// Body buffers. Each stores a new array in Body, releasing the old one, and
// returns false only when memory is exhausted (Body is then empty).
// The text followed by a terminating zero; BodyLength without the zero.
bool StoreTerminatedBody(Http_Request* request, const std::string& text);
// Exactly the text, no terminating zero.
bool StoreExactBody(Http_Request* request, const std::string& text);
// A buffer of size bytes: the text, its zero and zero padding; BodyLength is
// size. False when the text does not fit.
bool StorePaddedBody(Http_Request* request, const std::string& text, size_t size);

}  // namespace korb
