#include "clipboard/history.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/huge_pages.hpp"
#include "support/json_reader.hpp"
#include "support/link_walk.hpp"
#include "support/unicode.hpp"

namespace stashel::clipboard {

namespace {

namespace json = support::json;
using json::Position;
using json::ReadError;
using json::Value;

// The member that holds a text content's text, next to "type": "text".
constexpr std::string_view text_member = "text";

constexpr std::string_view entry_name = "struct ClipboardEntry";
constexpr std::string_view content_name = "internally tagged enum ClipboardContent";
constexpr std::string_view tag_name = "variant identifier";
constexpr std::string_view id_wanted = "u64";
constexpr std::string_view timestamp_wanted = "a timestamp in milliseconds";

// The escapes JSON requires: quotation mark, backslash and the characters
// below U+0020, with the five short forms where they exist.
constexpr auto escape_table = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
}();

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        char escape = escape_table[c];
        if (escape == 0)
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        if (escape == 'u')
            out += fmt::format("u{:04x}", c);
        else
            out.push_back(escape);
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

std::int64_t timestamp_millis(Timestamp timestamp) {
    return std::chrono::floor<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
}

// Every text the writer copies must be UTF-8; checked before the file is
// touched, so a fault leaves the old file alone.
std::expected<void, Error> check_texts(const std::deque<ClipboardEntry>& entries) {
    auto fault = [](std::uint64_t id, std::string_view what) {
        return std::unexpected(Error::json(json::facility_error(
            ReadError{fmt::format("the {} of entry {} is not valid UTF-8", what, id), std::nullopt})));
    };
    for (const ClipboardEntry& entry : entries) {
        if (const auto* text = entry.content.as_text()) {
            if (!support::is_valid_utf8(text->text))
                return fault(entry.id, "text");
        } else if (!support::is_valid_utf8(entry.content.as_image()->mime_type)) {
            return fault(entry.id, "MIME type");
        }
        if (entry.source && !support::is_valid_utf8(*entry.source))
            return fault(entry.id, "source");
        if (!support::is_valid_utf8(entry.hash))
            return fault(entry.id, "hash");
    }
    return {};
}

// The text goes to the file through one buffer of bounded size: a copy of a
// large history's whole text would be fresh memory, and first touches of
// new pages are most of what such a save costs on a virtual machine.
class ChunkedWriter {
public:
    static constexpr std::size_t chunk = 1 << 20;

    explicit ChunkedWriter(int fd) : fd_(fd) { out.reserve(chunk + 4096); }

    // Writes the buffer once it holds a chunk; false once a write failed.
    bool spill() { return out.size() < chunk || flush(); }
    bool flush() {
        if (!support::write_all(fd_, out))
            return false;
        out.clear();
        return true;
    }
    // Base64 in slices of whole 3-byte groups, so the buffer stays bounded.
    bool append_base64(std::span<const std::uint8_t> bytes) {
        constexpr std::size_t slice = chunk / 4 * 3;
        while (bytes.size() > slice) {
            support::base64::encode_into(bytes.first(slice), out);
            bytes = bytes.subspan(slice);
            if (!spill())
                return false;
        }
        support::base64::encode_into(bytes, out);
        return spill();
    }

    std::string out;

private:
    int fd_;
};

// Writes the history as its JSON text; false when a write fails (errno tells).
bool write_history(const std::deque<ClipboardEntry>& entries, int fd) {
    if (entries.empty())
        return support::write_all(fd, "[]");

    ChunkedWriter writer(fd);
    std::string& out = writer.out;
    out += "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ClipboardEntry& entry = entries[i];
        out += fmt::format("  {{\n    \"id\": {},\n    \"content\": {{\n", entry.id);
        if (const auto* text = entry.content.as_text()) {
            out += "      \"type\": \"text\",\n      \"";
            out += text_member;
            out += "\": ";
            append_quoted(out, text->text);
            out += "\n";
        } else {
            const auto& image = *entry.content.as_image();
            out += "      \"type\": \"image\",\n      \"data\": \"";
            if (!writer.append_base64(image.data))
                return false;
            out += "\",\n      \"mime_type\": ";
            append_quoted(out, image.mime_type);
            out += "\n";
        }
        out += "    },\n";
        if (entry.source) {
            out += "    \"source\": ";
            append_quoted(out, *entry.source);
            out += ",\n";
        }
        out += fmt::format("    \"timestamp\": {},\n    \"pinned\": {},\n    \"hash\": ", timestamp_millis(entry.timestamp),
                           entry.pinned);
        append_quoted(out, entry.hash);
        out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
        if (!writer.spill())
            return false;
    }
    out += "]";
    return writer.flush();
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    bool placed = false;
    ~TemporaryFile() {
        if (fd >= 0)
            ::close(fd);
        if (!placed && !path.empty())
            ::unlink(path.c_str());
    }
};

// Removes the temporary files of earlier saves that were killed before
// their rename: each holds a copy of the history, whole or cut, that
// nothing else would ever remove.
void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view prefix) {
    constexpr std::size_t unique_part = 6;  // mkostemp's XXXXXX
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + unique_part && name.starts_with(prefix) &&
            it->symlink_status(ec).type() == std::filesystem::file_type::regular)
            ::unlink(it->path().c_str());
    }
}

// Writes the history beside the target and renames it over the target, so
// the old file stays whole until the new one is complete on disk, and
// nobody but the owner can read either.
std::expected<void, Error> replace_file(const std::filesystem::path& path, const std::deque<ClipboardEntry>& entries) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = fmt::format(".{}.", path.filename().string());
    TemporaryFile temp;
    temp.path = (dir / (prefix + "XXXXXX")).string();
    temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
    if (temp.fd < 0) {
        int error = errno;
        temp.path.clear();
        return std::unexpected(Error::io_errno(error));
    }
    if (::fchmod(temp.fd, S_IRUSR | S_IWUSR) != 0 || !write_history(entries, temp.fd) || ::fsync(temp.fd) != 0)
        return std::unexpected(Error::io_errno(errno));
    int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0)
        return std::unexpected(Error::io_errno(errno));
    if (::rename(temp.path.c_str(), path.c_str()) != 0)
        return std::unexpected(Error::io_errno(errno));
    temp.placed = true;
    remove_stale_temporaries(dir, prefix);

    // Makes the rename itself durable; the new file is in place already.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

// A reader fault; faults found inside a buffered content carry no
// position until the entry that holds them gives one.
using Fault = ReadError;

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

Fault type_fault(const Value& value, std::string_view wanted) {
    return {json::invalid_type(value, wanted), json::type_fault_position(value)};
}

std::expected<std::string, Fault> read_string(Value& value) {
    if (std::string* text = value.string())
        return std::move(*text);
    return std::unexpected(type_fault(value, "a string"));
}

std::expected<ClipboardContent, Fault> read_image(json::Object& members) {
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<std::string> mime_type;
    for (json::Member& member : members) {
        if (member.key == "data") {
            if (data)
                return std::unexpected(Fault{duplicate_field("data"), std::nullopt});
            auto text = member.value.text();
            if (!text)
                return std::unexpected(Fault{json::invalid_type(member.value, "a string"), std::nullopt});
            auto decoded = support::base64::decode(*text);
            if (!decoded)
                return std::unexpected(Fault{decoded.error().message(), std::nullopt});
            data = std::move(*decoded);
        } else if (member.key == "mime_type") {
            if (mime_type)
                return std::unexpected(Fault{duplicate_field("mime_type"), std::nullopt});
            std::string* text = member.value.string();
            if (!text)
                return std::unexpected(Fault{json::invalid_type(member.value, "a string"), std::nullopt});
            mime_type = std::move(*text);
        }
    }
    if (!data)
        return std::unexpected(Fault{missing_field("data"), std::nullopt});
    if (!mime_type)
        return std::unexpected(Fault{missing_field("mime_type"), std::nullopt});
    return ClipboardContent::image(std::move(*data), std::move(*mime_type));
}

std::expected<ClipboardContent, Fault> read_text(json::Object& members) {
    std::optional<std::string> text;
    for (json::Member& member : members) {
        if (member.key != text_member)
            continue;
        if (text)
            return std::unexpected(Fault{duplicate_field(text_member), std::nullopt});
        std::string* value = member.value.string();
        if (!value)
            return std::unexpected(Fault{json::invalid_type(member.value, "a string"), std::nullopt});
        text = std::move(*value);
    }
    if (!text)
        return std::unexpected(Fault{missing_field(text_member), std::nullopt});
    return ClipboardContent::text(std::move(*text));
}

// The tag is read where it stands; the other members are read after the
// whole object, as the kind it names.
std::expected<ClipboardContent, Fault> read_content(Value& value) {
    json::Object* members = value.object();
    if (!members)
        return std::unexpected(type_fault(value, content_name));
    std::optional<bool> is_image;
    for (const json::Member& member : *members) {
        if (member.key != "type")
            continue;
        if (is_image)
            return std::unexpected(Fault{duplicate_field("type"), member.key_end});
        const std::string* tag = member.value.string();
        if (!tag)
            return std::unexpected(type_fault(member.value, tag_name));
        if (*tag != "text" && *tag != "image")
            return std::unexpected(
                Fault{fmt::format("unknown variant `{}`, expected `text` or `image`", *tag), member.value.end});
        is_image = *tag == "image";
    }
    if (!is_image)
        return std::unexpected(Fault{missing_field("type"), value.end});
    return *is_image ? read_image(*members) : read_text(*members);
}

std::expected<Timestamp, Fault> read_timestamp(const Value& value) {
    using std::chrono::milliseconds;
    // The range that the clock's nanoseconds hold.
    constexpr std::int64_t limit = std::numeric_limits<Timestamp::rep>::max() / 1'000'000;
    std::int64_t millis;
    if (const auto* u = std::get_if<std::uint64_t>(&value.data)) {
        if (*u > static_cast<std::uint64_t>(limit))
            return std::unexpected(Fault{json::invalid_value(value, timestamp_wanted), value.end});
        millis = static_cast<std::int64_t>(*u);
    } else if (const auto* i = std::get_if<std::int64_t>(&value.data)) {
        if (*i < -limit)
            return std::unexpected(Fault{json::invalid_value(value, timestamp_wanted), value.end});
        millis = *i;
    } else {
        return std::unexpected(type_fault(value, timestamp_wanted));
    }
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(milliseconds(millis)));
}

std::expected<ClipboardEntry, Fault> read_entry(Value& value) {
    json::Object* members = value.object();
    if (!members)
        return std::unexpected(type_fault(value, entry_name));

    std::optional<std::uint64_t> id;
    std::optional<ClipboardContent> content;
    bool have_source = false;
    std::optional<std::string> source;
    std::optional<Timestamp> timestamp;
    std::optional<bool> pinned;
    std::optional<std::string> hash;

    for (json::Member& member : *members) {
        Value& v = member.value;
        auto duplicate = [&] { return std::unexpected(Fault{duplicate_field(member.key), member.key_end}); };
        if (member.key == "id") {
            if (id)
                return duplicate();
            if (const auto* u = std::get_if<std::uint64_t>(&v.data))
                id = *u;
            else if (v.kind() == Value::Kind::Int)
                return std::unexpected(Fault{json::invalid_value(v, id_wanted), v.end});
            else
                return std::unexpected(type_fault(v, id_wanted));
        } else if (member.key == "content") {
            if (content)
                return duplicate();
            auto read = read_content(v);
            if (!read) {
                // Where a streaming reader stands when it gives up on the
                // entry: before the next comma, or past the closing brace.
                if (!read.error().position)
                    read.error().position = member.followed ? v.end : value.end;
                return std::unexpected(std::move(read.error()));
            }
            content = std::move(*read);
        } else if (member.key == "source") {
            if (have_source)
                return duplicate();
            have_source = true;
            if (!v.is_null()) {
                auto read = read_string(v);
                if (!read)
                    return std::unexpected(std::move(read.error()));
                source = std::move(*read);
            }
        } else if (member.key == "timestamp") {
            if (timestamp)
                return duplicate();
            auto read = read_timestamp(v);
            if (!read)
                return std::unexpected(std::move(read.error()));
            timestamp = *read;
        } else if (member.key == "pinned") {
            if (pinned)
                return duplicate();
            const bool* flag = std::get_if<bool>(&v.data);
            if (!flag)
                return std::unexpected(type_fault(v, "a boolean"));
            pinned = *flag;
        } else if (member.key == "hash") {
            if (hash)
                return duplicate();
            auto read = read_string(v);
            if (!read)
                return std::unexpected(std::move(read.error()));
            hash = std::move(*read);
        }
    }

    auto missing = [&](std::string_view key) { return std::unexpected(Fault{missing_field(key), value.end}); };
    if (!id)
        return missing("id");
    if (!content)
        return missing("content");
    if (!timestamp)
        return missing("timestamp");
    if (!hash)
        return missing("hash");
    return ClipboardEntry{
        .id = *id,
        .content = std::move(*content),
        .source = std::move(source),
        .timestamp = *timestamp,
        .pinned = pinned.value_or(false),
        .hash = std::move(*hash),
    };
}

// What the records need of the file: the members they read, at most two of
// a key (the second is a duplicate fault) and of scalars no more than their
// kind. Everything else is checked and dropped, so no member or nesting
// holds more memory than the entry it belongs to needs.
constexpr json::Shape scalar{.whole = false};
// An image's Base64 is most of a large file: decoded where it stands, not
// copied first.
constexpr json::Shape in_place{.whole = false, .view = true};
constexpr json::Shape::Field content_fields[] = {
    {"type", &scalar},
    {"data", &in_place},
    {"mime_type", &scalar},
    {text_member, &scalar},
};
constexpr json::Shape content_shape{.whole = false, .fields = content_fields};
constexpr json::Shape::Field entry_fields[] = {
    {"id", &scalar},       {"content", &content_shape}, {"source", &scalar},
    {"timestamp", &scalar}, {"pinned", &scalar},         {"hash", &scalar},
};
constexpr json::Shape entry_shape{.whole = false, .fields = entry_fields};

// The entries are read one by one as the text is parsed; a fault in the
// text wins over a fault in an entry before it.
std::expected<std::deque<ClipboardEntry>, Fault> read_history(std::string_view text) {
    std::deque<ClipboardEntry> entries;
    std::optional<Fault> fault;
    auto root = json::parse_elements(text, entry_shape, [&](Value& element) {
        auto entry = read_entry(element);
        if (!entry) {
            fault = std::move(entry.error());
            std::deque<ClipboardEntry>().swap(entries);
            return false;
        }
        entries.push_back(std::move(*entry));
        return true;
    });
    if (!root)
        return std::unexpected(std::move(root.error()));
    if (root->kind() != Value::Kind::Array)
        return std::unexpected(type_fault(*root, "a sequence"));
    if (fault)
        return std::unexpected(std::move(*fault));
    return entries;
}

// What is at the path when it is not a regular file, as a reader's error.
FacilityError not_regular(const std::filesystem::path& path, mode_t mode) {
    const char* kind = S_ISFIFO(mode)  ? "a FIFO"
                       : S_ISCHR(mode) ? "a character device"
                       : S_ISBLK(mode) ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of another kind";
    std::string message = fmt::format("{} is {}, not a regular file", debug_quote(path.native()), kind);
    std::string debug = fmt::format("Custom {{ kind: InvalidInput, error: {} }}", debug_quote(message));
    return FacilityError{.message = std::move(message), .debug = std::move(debug), .causes = {}};
}

// What the load and the save refuse to find at their file: a directory, or
// anything else that is not a regular file.
std::optional<FacilityError> not_a_regular_file(const std::filesystem::path& path, mode_t mode) {
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISDIR(mode))
        return os_error(EISDIR);
    return not_regular(path, mode);
}

// The path holds no link (follow_links resolved them); one put there since
// is not followed. Opened without waiting, so a FIFO with no writer cannot
// hang the start, and read only when the open descriptor is a regular file:
// a device such as /dev/zero would feed the reader without end.
std::expected<std::string, FacilityError> read_file(const std::filesystem::path& path) {
    support::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(os_error(errno));
    if (auto refused = not_a_regular_file(path, info.st_mode))
        return std::unexpected(std::move(*refused));
    std::size_t expected_size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    std::string text;
    int error = 0;
    // Reads until end of file, into room for the size fstat gave and one
    // byte more, growing only if the file grew meanwhile.
    std::size_t used = 0;
    for (std::size_t room = expected_size + 1; error == 0; room = used * 2) {
        if (used == 0) {
            text.reserve(support::huge_page_capacity(room));
            support::prefer_huge_pages(text.data(), text.capacity());
        }
        // Only the size asked for: libstdc++ 12 can pass the grown capacity.
        text.resize_and_overwrite(room, [&](char* data, std::size_t) {
            while (used < room) {
                ssize_t n = ::read(fd.get(), data + used, room - used);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    error = errno;
                if (n <= 0)
                    break;
                used += static_cast<std::size_t>(n);
            }
            return used;
        });
        if (used < room)
            break;
    }
    if (error != 0)
        return std::unexpected(os_error(error));
    if (!support::is_valid_utf8(text))
        return std::unexpected(invalid_utf8_error());
    return text;
}

// The error with one more cause line; an error that wraps nothing is kept.
Error adding_cause(const Error& error, std::string line) {
    if (!error.cause())
        return error;
    FacilityError cause = *error.cause();
    cause.causes.push_back(std::move(line));
    return error.kind() == Error::Kind::Json ? Error::json(std::move(cause)) : Error::io(std::move(cause));
}

// A file that cannot be loaded ends the daemon's start and is kept as it
// is; the cause line tells the user which file to look at.
Error naming_loaded_file(const Error& error, const std::filesystem::path& path) {
    return adding_cause(error, fmt::format("in the history file {}, which is left as it is", debug_quote(path.native())));
}

// A failed save leaves the previous file whole.
Error naming_saved_file(const Error& error, const std::filesystem::path& path) {
    return adding_cause(error, fmt::format("while saving the history file {}, which keeps its previous content",
                                           debug_quote(path.native())));
}

// The system calls would stop at a NUL and name another file.
bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// The file a save writes for the path, and whether it is there.
struct SaveTarget {
    std::filesystem::path file;
    bool exists = false;
};

// The save's rules, which the load and the daemon's start hold to as well:
// links are followed only as follow_links allows, and the file they lead to
// is written only when it is a regular file or not there at all. A FIFO or a
// device (/dev/null, say) is refused rather than replaced.
std::expected<SaveTarget, Error> save_target(const std::filesystem::path& path) {
    if (holds_nul(path))
        return std::unexpected(Error::io_errno(EINVAL));
    auto file = support::follow_links(path);
    if (!file)
        return std::unexpected(std::move(file.error()));
    struct stat info {};
    if (::lstat(file->c_str(), &info) != 0)
        return SaveTarget{std::move(*file), false};
    if (auto refused = not_a_regular_file(*file, info.st_mode))
        return std::unexpected(Error::io(std::move(*refused)));
    return SaveTarget{std::move(*file), true};
}

std::expected<void, Error> save_to(const std::filesystem::path& path, const std::deque<ClipboardEntry>& entries) {
    if (auto checked = check_texts(entries); !checked)
        return std::unexpected(std::move(checked.error()));
    // The links are resolved first, so that the directories are made where
    // they lead, and only through links that may be followed.
    auto target = save_target(path);
    if (!target)
        return std::unexpected(std::move(target.error()));
    if (target->file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target->file.parent_path(), ec);
        if (ec)
            return std::unexpected(Error::io(ec));
    }
    return replace_file(target->file, entries);
}

} // namespace

std::expected<void, Error> ClipboardHistory::save(const std::filesystem::path& path) const {
    auto saved = save_to(path, entries);
    if (!saved)
        return std::unexpected(naming_saved_file(saved.error(), path));
    return saved;
}

std::expected<bool, Error> ClipboardHistory::check_path(const std::filesystem::path& path) {
    auto target = save_target(path);
    if (!target)
        return std::unexpected(naming_loaded_file(target.error(), path));
    return target->exists;
}

std::expected<ClipboardHistory, Error> ClipboardHistory::load_or_new(const std::filesystem::path& path,
                                                                    std::size_t max_entries, bool deduplicate) {
    ClipboardHistory history(max_entries, deduplicate);
    if (holds_nul(path))
        return history;
    // The save's rules: a history that a save would refuse to write is not
    // read either.
    auto target = save_target(path);
    if (!target)
        return std::unexpected(naming_loaded_file(target.error(), path));
    if (!target->exists)
        return history;

    auto text = read_file(target->file);
    if (!text)
        return std::unexpected(naming_loaded_file(Error::io(std::move(text.error())), path));
    auto entries = read_history(*text);
    if (!entries)
        return std::unexpected(naming_loaded_file(Error::json(json::facility_error(entries.error())), path));

    std::uint64_t highest = 0;
    for (const ClipboardEntry& entry : *entries) {
        highest = std::max(highest, entry.id);
        history.hashes.insert(entry.hash);
    }
    history.next_id = entries->empty() ? 1 : highest + 1;
    history.entries = std::move(*entries);
    history.enforce_limit();
    return history;
}

} // namespace stashel::clipboard
