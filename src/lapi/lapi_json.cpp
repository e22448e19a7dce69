#include "lapi/lapi_json.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "platform/text.h"

namespace korb {
namespace {

const Json::Value& EmptyObject() {
    static const Json::Value value(Json::objectValue);
    return value;
}

const Json::Value& EmptyArray() {
    static const Json::Value value(Json::arrayValue);
    return value;
}

bool StoreBody(Http_Request* request, const std::string& text, size_t buffer_size,
               uint32_t length) {
    char* body = new (std::nothrow) char[buffer_size];
    if (body == nullptr) {
        request->SetBody(nullptr, 0);
        return false;
    }
    std::memset(body, 0, buffer_size);
    std::memcpy(body, text.data(), text.size());
    request->SetBody(body, length);
    return true;
}

}  // namespace

bool ResponseIsEmpty(const Http_Request* request) {
    return request == nullptr || request->ResponseHeap == nullptr ||
           request->ResponseHeap[0] == '\0';
}

bool ParseJsonText(const char* text, size_t max_length, Json::Value* document) {
    if (text == nullptr || document == nullptr) {
        return false;
    }
    const size_t length = strnlen(text, max_length);
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        std::string errors;
        if (!reader->parse(text, text + length, &parsed, &errors)) {
            return false;
        }
        *document = std::move(parsed);
        return true;
    } catch (const std::exception&) {
        // nesting beyond the reader's stack limit, or memory exhausted
        return false;
    }
}

Json::Value LapiJson::ParseEnvelope(const Http_Request* request, LapiResponseInfo* info) const {
    Json::Value document;
    if (info == nullptr || ResponseIsEmpty(request)) {
        return Json::Value();
    }
    // Never past the buffer, whatever it holds.
    if (!ParseJsonText(request->ResponseHeap, request->ResponseHeapSize, &document) ||
        !document.isObject()) {
        return Json::Value();
    }
    ReadEnvelope(document, info);
    return document;
}

const ParsedAnswer& LapiJson::Answer(const LapiRequest& request) const {
    const std::shared_ptr<const ParsedAnswer>& memo = request.answer.parsed;
    if (memo != nullptr && memo->responseCount == request.ResponseCount) {
        return *memo;
    }
    auto parsed = std::make_shared<ParsedAnswer>();
    parsed->responseCount = request.ResponseCount;
    // The transport's buffer is 60000 bytes; never read past it.
    if (!ResponseIsEmpty(&request) &&
        ParseJsonText(request.ResponseHeap, request.ResponseHeapSize, &parsed->document) &&
        parsed->document.isObject()) {
        parsed->isObject = true;
    } else {
        parsed->document = Json::Value();
    }
    request.answer.parsed = std::move(parsed);
    return *request.answer.parsed;
}

const Json::Value& LapiJson::ReadAnswer(const LapiRequest& request, LapiResponseInfo* info) const {
    static const Json::Value kNull;
    if (info == nullptr || ResponseIsEmpty(&request)) {
        return kNull;
    }
    const ParsedAnswer& answer = Answer(request);
    if (answer.isObject) {
        ReadEnvelope(answer.document, info);
    }
    return answer.document;
}

void LapiJson::ReadEnvelope(const Json::Value& document, LapiResponseInfo* info) const {
    const Json::Value* response = FindMember(document, "Response");
    if (response == nullptr || !response->isObject()) {
        return;
    }
    if (!ReadOptionalTextMax(*response, "ResponseURL", info->ResponseURL, 64)) {
        return;
    }
    if (!ReadOptionalInt(*response, "ResponseCode", &info->ResponseCode)) {
        return;
    }
    if (!ReadOptionalText(*response, "ResponseString", info->ResponseString)) {
        return;
    }
    ReadOptionalInt(*response, "StatusCode", &info->StatusCode);
}

LapiJson* GetLapiJson() {
    static LapiJson json;
    return &json;
}

bool IsInt32(const Json::Value& value) {
    // isInt() alone also accepts a real such as 25.0; the type tells them apart.
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

const Json::Value* FindMember(const Json::Value& object, const char* name) {
    if (!object.isObject() || name == nullptr) {
        return nullptr;
    }
    return object.find(name, name + std::strlen(name));
}

const Json::Value& ObjectMember(const Json::Value& parent, const char* name, bool* well_typed) {
    const Json::Value* member = FindMember(parent, name);
    if (well_typed != nullptr) {
        *well_typed = member == nullptr || member->isObject();
    }
    return member != nullptr && member->isObject() ? *member : EmptyObject();
}

const Json::Value& ArrayMember(const Json::Value& parent, const char* name, bool* well_typed) {
    const Json::Value* member = FindMember(parent, name);
    if (well_typed != nullptr) {
        *well_typed = member == nullptr || member->isArray();
    }
    return member != nullptr && member->isArray() ? *member : EmptyArray();
}

bool ReadOptionalInt(const Json::Value& object, const char* name, int32_t* field) {
    const Json::Value* member = FindMember(object, name);
    if (member == nullptr || !IsInt32(*member)) {
        return false;
    }
    *field = member->asInt();
    return true;
}

bool ReadOptionalUInt(const Json::Value& object, const char* name, uint32_t* field) {
    int32_t value = 0;
    if (!ReadOptionalInt(object, name, &value)) {
        return false;
    }
    *field = static_cast<uint32_t>(value);
    return true;
}

bool ReadOptionalText(const Json::Value& object, const char* name, char* field, size_t size,
                      size_t max_chars) {
    const Json::Value* member = FindMember(object, name);
    if (member == nullptr || !member->isString()) {
        return false;
    }
    // A text with an embedded zero ends there, as a C text does.
    CopyTerminatedMax(field, size, member->asCString(), max_chars);
    return true;
}

size_t ReadPackedIntList(const Json::Value& array, int32_t* list, size_t capacity) {
    size_t filled = 0;
    if (!array.isArray()) {
        return 0;
    }
    for (const Json::Value& element : array) {
        if (filled >= capacity) {
            break;
        }
        if (IsInt32(element)) {
            list[filled++] = element.asInt();
        }
    }
    return filled;
}

void ReadPositionalIntList(const Json::Value& array, int32_t* list, size_t capacity) {
    if (!array.isArray()) {
        return;
    }
    const size_t count = array.size() < capacity ? array.size() : capacity;
    for (size_t k = 0; k < count; ++k) {
        const Json::Value& element = array[static_cast<Json::ArrayIndex>(k)];
        if (IsInt32(element)) {
            list[k] = element.asInt();
        }
    }
}

Json::Value UIntValue(int32_t value) {
    return Json::Value(static_cast<Json::UInt>(static_cast<uint32_t>(value)));
}

Json::Value UIntValue(uint32_t value) {
    return Json::Value(static_cast<Json::UInt>(value));
}

std::string RenderStyled(const Json::Value& document) {
    // The classic styled writer is what recorders have always been sent; some
    // JsonCpp builds mark it deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(document);
#pragma GCC diagnostic pop
}

bool StoreTerminatedBody(Http_Request* request, const std::string& text) {
    return StoreBody(request, text, text.size() + 1, static_cast<uint32_t>(text.size()));
}

bool StoreExactBody(Http_Request* request, const std::string& text) {
    // A zero-length array still gives a buffer to own.
    return StoreBody(request, text, text.size() == 0 ? 1 : text.size(),
                     static_cast<uint32_t>(text.size()));
}

bool StorePaddedBody(Http_Request* request, const std::string& text, size_t size) {
    if (text.size() >= size) {
        request->SetBody(nullptr, 0);
        return false;
    }
    return StoreBody(request, text, size, static_cast<uint32_t>(size));
}

}  // namespace korb
