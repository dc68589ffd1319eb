#include "config/types.hpp"

#include <gtest/gtest.h>

namespace stashel::config {
namespace {

TEST(ConfigDefaults, EveryKeyHasItsDefault) {
    Config config = Config::make_default();
    EXPECT_EQ(config.history.max_entries, 1000u);
    EXPECT_TRUE(config.history.persist);
    EXPECT_FALSE(config.history.persist_path);

    EXPECT_TRUE(config.behavior.watch_primary);
    EXPECT_TRUE(config.behavior.watch_clipboard);
    EXPECT_TRUE(config.behavior.deduplicate);
    EXPECT_TRUE(config.behavior.ignore_empty);
    EXPECT_EQ(config.behavior.min_length, 1u);
    EXPECT_EQ(config.behavior.max_length, 10485760u);
    EXPECT_EQ(config.behavior.max_image_size, 52428800u);
    EXPECT_EQ(config.behavior.poll_interval_ms, 250u);
    EXPECT_EQ(config.behavior.primary_debounce_ms, 300u);

    EXPECT_TRUE(config.filters.ignore_patterns.empty());
    EXPECT_TRUE(config.filters.ignore_classes.empty());

    EXPECT_FALSE(config.daemon.socket_path);
    EXPECT_EQ(config.daemon.log_level, "info");
    EXPECT_FALSE(config.daemon.log_file);
    EXPECT_EQ(config.daemon, DaemonConfig::make_default());
}

TEST(ConfigDefaults, CopyIsIndependent) {
    Config original;
    original.filters.ignore_patterns = {"^secret"};
    original.daemon.socket_path = "/run/a.sock";
    Config copy = original;
    copy.filters.ignore_patterns.push_back("x");
    copy.daemon.socket_path->replace_filename("b.sock");
    EXPECT_EQ(original.filters.ignore_patterns, std::vector<std::string>{"^secret"});
    EXPECT_EQ(*original.daemon.socket_path, "/run/a.sock");
    EXPECT_NE(original, copy);
}

} // namespace
} // namespace stashel::config
