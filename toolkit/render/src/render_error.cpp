/*
 * Turns render errors into text: message() for people, causes() for the chain of reasons below an
 * error, and debug() for a variant-style form. cairo statuses are named by indexing status_names
 * with the status value, so the table order must match the numbering of cairo_status_t.
 * status_in_words then builds either spaced words or one camel-case name from the enumerator.
 */
#include "render_error.hpp"

#include <cctype>

#include "strings.hpp"

namespace tovik {

namespace {

// The enumerator names of cairo_status_t, without the CAIRO_STATUS_ prefix.
constexpr const char* status_names[] = {
    "SUCCESS",
    "NO_MEMORY",
    "INVALID_RESTORE",
    "INVALID_POP_GROUP",
    "NO_CURRENT_POINT",
    "INVALID_MATRIX",
    "INVALID_STATUS",
    "NULL_POINTER",
    "INVALID_STRING",
    "INVALID_PATH_DATA",
    "READ_ERROR",
    "WRITE_ERROR",
    "SURFACE_FINISHED",
    "SURFACE_TYPE_MISMATCH",
    "PATTERN_TYPE_MISMATCH",
    "INVALID_CONTENT",
    "INVALID_FORMAT",
    "INVALID_VISUAL",
    "FILE_NOT_FOUND",
    "INVALID_DASH",
    "INVALID_DSC_COMMENT",
    "INVALID_INDEX",
    "CLIP_NOT_REPRESENTABLE",
    "TEMP_FILE_ERROR",
    "INVALID_STRIDE",
    "FONT_TYPE_MISMATCH",
    "USER_FONT_IMMUTABLE",
    "USER_FONT_ERROR",
    "NEGATIVE_COUNT",
    "INVALID_CLUSTERS",
    "INVALID_SLANT",
    "INVALID_WEIGHT",
    "INVALID_SIZE",
    "USER_FONT_NOT_IMPLEMENTED",
    "DEVICE_TYPE_MISMATCH",
    "DEVICE_ERROR",
    "INVALID_MESH_CONSTRUCTION",
    "DEVICE_FINISHED",
    "JBIG2_GLOBAL_MISSING",
    "PNG_ERROR",
    "FREETYPE_ERROR",
    "WIN32_GDI_ERROR",
    "TAG_ERROR",
};

// Each word of the enumerator capitalised, joined by `separator`.
std::string status_in_words(cairo_status_t status, const char* separator) {
    // A status past the table's end, such as 43 with this table, yields "Unknown Status 43" or
    // "UnknownStatus43".
    auto index = static_cast<std::size_t>(status);
    if (index >= std::size(status_names))
        return std::string("Unknown") + separator + "Status" + separator + std::to_string(index);
    std::string out;
    bool word_start = true;
    for (const char* p = status_names[index]; *p; ++p) {
        if (*p == '_') {
            out += separator;
            word_start = true;
            continue;
        }
        auto c = static_cast<unsigned char>(*p);
        // The first letter of each word keeps its capital and the rest are lowered. NO_MEMORY
        // becomes "No Memory" or "NoMemory", and JBIG2_GLOBAL_MISSING becomes "Jbig2 Global
        // Missing".
        out.push_back(static_cast<char>(word_start ? c : std::tolower(c)));
        word_start = false;
    }
    return out;
}

} // namespace

std::string cairo_status_words(cairo_status_t status) { return status_in_words(status, " "); }
std::string cairo_status_name(cairo_status_t status) { return status_in_words(status, ""); }

std::string RenderError::message() const {
    switch (kind_) {
    case Kind::Cairo: return "cairo error: " + cairo_status_words(*status());
    case Kind::SurfaceCreationFailed: return "failed to create surface";
    case Kind::ContextCreationFailed: return "failed to create context";
    case Kind::X11: return "X11 error: " + x11_error()->message();
    case Kind::InvalidFont: return "invalid font specification: " + std::get<std::string>(payload_);
    case Kind::Pango: return "pango error";
    }
    // Reached only for a kind_ value outside the enumerators handled above.
    return "unknown render error";
}

// A cairo status gives one cause. An X11 error gives its own message followed by its causes, so
// the chain runs from this error downward. Other kinds give none.
std::vector<std::string> RenderError::causes() const {
    if (const cairo_status_t* s = status())
        return {cairo_status_words(*s)};
    if (const X11Error* e = x11_error()) {
        std::vector<std::string> chain{e->message()};
        for (auto& below : e->causes())
            chain.push_back(std::move(below));
        return chain;
    }
    return {};
}

std::string RenderError::debug() const {
    switch (kind_) {
    // Uses the camel-case name, so a NO_MEMORY status prints as Cairo(NoMemory).
    case Kind::Cairo: return "Cairo(" + cairo_status_name(*status()) + ")";
    case Kind::SurfaceCreationFailed: return "SurfaceCreationFailed";
    case Kind::ContextCreationFailed: return "ContextCreationFailed";
    case Kind::X11: return "X11(" + x11_error()->debug() + ")";
    // debug_quote escapes the font text, so a quote in it shows as \".
    case Kind::InvalidFont: return "InvalidFont(" + debug_quote(std::get<std::string>(payload_)) + ")";
    case Kind::Pango: return "Pango";
    }
    return "Unknown";
}

} // namespace tovik
