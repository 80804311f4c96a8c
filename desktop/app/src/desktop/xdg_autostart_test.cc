/*
 * Tests the folder lookup from the environment, the Exec quoting, the entry parser, and
 * XdgAutostart against real files in a temporary folder. Environment cases set scoped variables
 * that are restored when each block ends. The XdgAutostart tests use the process's POSIX file
 * system, wrapped in a shared pointer.
 */
#include "app/src/desktop/xdg_autostart.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

std::shared_ptr<base::FileSystem> posix() {
  // The deleter does nothing, so the shared pointer never deletes the POSIX file system it points
  // to.
  return std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {});
}

std::string read_text(const std::filesystem::path& path) {
  // A failed read yields a marker text, so the comparison that uses it fails with a visible value
  // instead of stopping the test.
  return base::read_whole_file(base::posix_file_system(), path).value_or("<unreadable>");
}

TEST(AutostartFolder, FollowsXdgConfigHomeThenHome) {
  {
    testkit::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    testkit::ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(autostart_folder_from_environment(), std::filesystem::path("/cfg/autostart"));
  }
  {
    // A relative XDG_CONFIG_HOME is passed over, and HOME decides.
    testkit::ScopedEnv config("XDG_CONFIG_HOME", "relative");
    testkit::ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(autostart_folder_from_environment(),
              std::filesystem::path("/home/ann/.config/autostart"));
  }
  // With both variables unset, no folder is found and the result is nullopt.
  testkit::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  testkit::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(autostart_folder_from_environment(), std::nullopt);
}

TEST(AutostartEntry, QuotesEachWordSoThatVeryProgramStarts) {
  struct Case { std::vector<std::string> command; const char* exec; };
  // Each expected string is a whole Exec line, so a missing --minimized or an extra word would
  // fail the test.
  const Case cases[] = {
      {{"/usr/bin/quenzil"}, R"(Exec="/usr/bin/quenzil" --minimized)"},
      {{"/opt/My Apps/quenzil", "app"}, R"(Exec="/opt/My Apps/quenzil" "app" --minimized)"},
      // Quote, backtick and dollar take one backslash, which the string
      // escape doubles; a backslash takes four; "%" is doubled.
      {{"/a\"b`c$d"}, R"(Exec="/a\\"b\\`c\\$d" --minimized)"},
      {{"/a\\b"}, R"(Exec="/a\\\\b" --minimized)"},
      {{"/100%/q"}, R"(Exec="/100%%/q" --minimized)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    const auto text = autostart_entry_text(c.command);
    ASSERT_TRUE(text) << text.error().message();
    // The line is searched for between two line breaks, so a match cannot be part of a longer
    // line.
    EXPECT_NE(text->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *text;
    // Every entry begins with the same group header and first keys, whatever the command.
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\nName=Quenzil\n"));
  }
  // A path holding a newline is refused, so it cannot inject a Hidden=true line of its own.
  EXPECT_EQ(autostart_entry_text({"/a\nHidden=true"}).error().message(),
            "the program's path holds a control character");
  // The byte 0xff cannot start a UTF-8 sequence, which exercises the encoding check before the
  // control check.
  EXPECT_EQ(autostart_entry_text({"/a\xff"}).error().message(), "the program's path is not UTF-8");
  // An empty command fails because there is no program to start.
  EXPECT_FALSE(autostart_entry_text({}));
}

TEST(AutostartEntry, IsInEffectUnlessHiddenOrWithoutItsGroup) {
  struct Case { const char* text; bool enabled; };
  // The cases cover trimmed blanks and a carriage return, Hidden=false, Hidden under another
  // group, and keys or text without any [Desktop Entry] group.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=q\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\n Hidden = true \r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\n[Other]\nHidden=true\n", true},
      {"Hidden=false\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled);
  }
}

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
  testkit::TempDir dir;
  const auto folder = dir.file("config/autostart");
  XdgAutostart autostart(posix(), folder, {"/usr/bin/quenzil"});
  // The folder does not exist yet, and that reads as off, not as an error.
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.enable());
  // The written file matches exactly the text autostart_entry_text builds for the same command.
  EXPECT_EQ(read_text(folder / "com.tolvek.quenzil.desktop"), *autostart_entry_text({"/usr/bin/quenzil"}));
  EXPECT_EQ(autostart.is_enabled(), true);

  // Hidden by the desktop's own settings: there, but not in effect.
  std::ofstream(folder / "com.tolvek.quenzil.desktop") << "[Desktop Entry]\nHidden=true\n";
  // The test overwrote the file behind XdgAutostart's back; is_enabled rereads it on every call.
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(folder / "com.tolvek.quenzil.desktop"));
  EXPECT_EQ(autostart.is_enabled(), false);
  // A second disable, with no file left, still succeeds.
  EXPECT_TRUE(autostart.disable());
}

TEST(XdgAutostart, WithoutAFolderEveryCallFails) {
  XdgAutostart autostart(posix(), std::nullopt, {"/usr/bin/quenzil"});
  // Every call fails with this same message, since each asks for the entry path first.
  const char* text = "no autostart folder: neither XDG_CONFIG_HOME nor HOME is set";
  EXPECT_EQ(autostart.is_enabled().error().message(), text);
  EXPECT_EQ(autostart.enable().error().message(), text);
  EXPECT_EQ(autostart.disable().error().message(), text);
}

}  // namespace
}  // namespace quenzil::app
