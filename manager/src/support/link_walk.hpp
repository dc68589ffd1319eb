#pragma once
// The walk along a path's symbolic links that the history file's save and
// load share, so that both reach the same file by the same rule.
#include <expected>
#include <filesystem>

#include "error.hpp"

namespace stashel::support {

// The path with every symbolic link on the way followed, one by one, as
// opening it would follow them: the result holds no link. Parts that do not
// exist yet are kept as named, so a dangling link gives its target. A link
// in a sticky, world-writable directory (such as /tmp) is followed only when
// it belongs to this user or to the directory's owner, the rule that the
// kernel's protected_symlinks setting enforces where it is on; otherwise
// Error::Io naming the link. More than 40 links give ELOOP.
std::expected<std::filesystem::path, Error> follow_links(const std::filesystem::path& path);

} // namespace stashel::support
