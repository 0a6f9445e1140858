// Launch at login through the XDG autostart entry, checked with GLib's own desktop-entry reading.
#include "settings/autostart.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace fs = std::filesystem;
using quill::XdgAutostart;

namespace {

// Gives each test a temporary folder and an entry path below it. The autostart folder itself is
// not created up front, so enable has to make it.
class AutostartTest : public testing::Test {
protected:
    XdgAutostart autostart(fs::path program = "/usr/bin/quillotrane") const { return XdgAutostart(m_entry, program); }

    // Plants an entry without going through XdgAutostart, as if the desktop had edited the file.
    // Earlier content is replaced.
    void write_entry(std::string const& text) const
    {
        fs::create_directories(m_entry.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the next read.
        std::ofstream(m_entry) << text;
    }

    // Must stay above m_entry, whose initializer uses it; members are initialized in declaration
    // order.
    quill::fixtures::TempDir m_dir;
    fs::path const m_entry = m_dir / "config" / "autostart" / "com.quillotrane.desktop.desktop";
};

// The program's argument vector as a desktop reads the Exec value: string escapes undone by the key
// file reader, "%%" turned into "%", then the command line split with shell quoting rules.
std::vector<std::string> desktop_argv(std::string const& entry_text)
{
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    // Failures return as a one-element vector holding GLib's message, so the caller's comparison
    // fails with the reason in view.
    if (!g_key_file_load_from_data(file, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, &error))
        return { std::string("key file: ") + error->message };
    g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    if (!exec)
        return { std::string("no Exec: ") + error->message };
    std::string expanded;
    // Skips the first '%' of a pair and keeps the second, so "100%%" gives "100%". Looking at c[1]
    // on the last character reads the terminator, which is in bounds.
    for (char const* c = exec; *c; ++c) {
        if (c[0] == '%' && c[1] == '%')
            ++c;
        expanded += *c;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error))
        return { std::string("shell parse: ") + error->message };
    // The strings are copied out before g_strfreev releases both the array and its elements.
    std::vector<std::string> result(argv, argv + argc);
    g_strfreev(argv);
    return result;
}

} // namespace

TEST(DesktopExec, EveryPathReadsBackAsExactlyOneArgument)
{
    // The paths exercise different layers: spaces need the quotes, '$' and '`' the quoting
    // escapes, '%' the doubling, newline and tab the string escapes, and a backslash both escape
    // layers.
    char const* const paths[] = {
        "/usr/bin/quillotrane",
        "/opt/My Apps/quillotrane",
        "/tmp/it's \"quoted\"/q",
        "/tmp/$HOME/`id`/q",
        "/tmp/back\\slash/q",
        "/tmp/100%/%f %u/q",
        "/tmp/semi;colon|pipe&amp>gt<lt*?#~(x)/q",
        "/tmp/new\nline\ttab/q",
        "/tmp/ünïcode/q",
    };
    for (auto const* path : paths) {
        SCOPED_TRACE(path);
        // A path split at a space would give more than one element, and a lost escape would change
        // the text; either fails the comparison.
        EXPECT_EQ(desktop_argv(quill::autostart_entry_text(path)), std::vector<std::string> { path });
    }
    // Pins the written form itself, which the round trip does not show: each inner quote gains two
    // backslashes, and the single backslash becomes four.
    EXPECT_EQ(quill::desktop_exec_value("/a b/\"c\"\\d"), R"("/a b/\\"c\\"\\\\d")");
}

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt)
{
    auto entry = autostart();
    EXPECT_EQ(entry.is_enabled(), false);
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(quill::fixtures::read_file(m_entry), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quillotrane\nExec=\"/usr/bin/quillotrane\"\n");
    EXPECT_EQ(entry.is_enabled(), true);
    // Written through a temporary file that is gone afterwards, with the usual permissions.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_entry.parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(m_entry).permissions() & fs::perms::all, fs::perms(0644));

    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(fs::exists(m_entry));
    EXPECT_EQ(entry.is_enabled(), false);
    EXPECT_TRUE(entry.disable());   // Already off.
}

TEST_F(AutostartTest, TheDesktopsOwnOffMarksReadAsDisabled)
{
    struct Case {
        char const* text;
        bool enabled;
    };
    // The rows also cover spaces around '=', a CRLF ending, a commented-out mark and a mark in
    // another group. An empty file counts as on, since nothing in it switches the entry off.
    Case const cases[] = {
        { "[Desktop Entry]\nExec=q\n", true },
        { "[Desktop Entry]\nExec=q\nHidden=true\n", false },
        { "[Desktop Entry]\nExec=q\nHidden = true\r\n", false },
        { "[Desktop Entry]\nExec=q\nHidden=false\n", true },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=q\n", false },
        { "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true },
        { "# Hidden=true\n[Desktop Entry]\nExec=q\n[Desktop Action x]\nHidden=true\n", true },
        { "", true },
    };
    // One object serves all the rows because is_enabled reads the file afresh on each call.
    auto entry = autostart();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        write_entry(c.text);
        EXPECT_EQ(entry.is_enabled(), c.enabled);
    }

    write_entry("[Desktop Entry]\nExec=q\nHidden=true\n");
    ASSERT_TRUE(entry.enable());   // Asking for it again replaces the entry the desktop switched off.
    EXPECT_EQ(entry.is_enabled(), true);
}

TEST_F(AutostartTest, FailuresComeBackAsTexts)
{
    fs::create_directories(m_entry);   // A folder where the entry should be: it cannot be read.
    auto query = autostart().is_enabled();
    ASSERT_FALSE(query);
    EXPECT_THAT(query.error(), testing::HasSubstr(m_entry.string()));

    fs::remove_all(m_dir / "config");
    // A plain file now has the name of a parent folder, so enable fails while creating
    // directories, before any entry is written.
    std::ofstream(m_dir / "config") << "a file where the folder should be";
    auto enabled = autostart().enable();
    ASSERT_FALSE(enabled);
    EXPECT_THAT(enabled.error(), testing::HasSubstr("Not a directory"));

    // Only the entry path has failed here; its stored error must come back unchanged even though
    // the program path is good.
    XdgAutostart unresolved(quill::fail("no home folder"), fs::path("/usr/bin/q"));
    EXPECT_EQ(unresolved.enable().error(), "no home folder");
    EXPECT_EQ(unresolved.is_enabled().error(), "no home folder");
}

TEST_F(AutostartTest, TheEntryFollowsTheConfigurationFolderAndNamesTheRunningProgram)
{
    std::map<std::string, std::string> env { { "HOME", (m_dir / "home").string() } };
    // Captures env by reference, so each call builds folders from the variables as they stand at
    // that moment.
    auto folders_with = [&env] { return quill::fixtures::folders_with(env); };
    EXPECT_EQ(quill::autostart_dir(folders_with()), m_dir / "home" / ".config" / "autostart");
    // A relative value is passed over, and the result stays the one derived from HOME.
    env["XDG_CONFIG_HOME"] = "relative/ignored";
    EXPECT_EQ(quill::autostart_dir(folders_with()), m_dir / "home" / ".config" / "autostart");
    env["XDG_CONFIG_HOME"] = (m_dir / "config").string();
    EXPECT_EQ(quill::autostart_dir(folders_with()), m_dir / "config" / "autostart");

    // XDG_CONFIG_HOME now points at the fixture's config folder, so the entry should land exactly
    // on m_entry. Reading that path below also checks the file name built from the identifier.
    auto entry = XdgAutostart::for_folders(folders_with());
    ASSERT_TRUE(entry.enable());
    // The running program is the test binary itself, so both sides come from the same
    // /proc/self/exe link.
    EXPECT_EQ(desktop_argv(quill::fixtures::read_file(m_entry)), std::vector<std::string> { fs::read_symlink("/proc/self/exe").string() });
}

TEST_F(AutostartTest, TheDesktopLaunchesTheEntryOfAProgramWithAnAwkwardPath)
{
    // A small program in a folder whose name needs every kind of quoting; it leaves a mark when run.
    // (No '%' here: GLib checks that the program exists before it turns "%%" back into "%", so it
    // refuses such an entry; the escaping itself is checked with the other paths above.)
    auto folder = m_dir / "My \"odd\" $dir `x` back\\slash";
    fs::create_directories(folder);
    auto program = folder / "quill launcher";
    // The script derives the mark's folder from $0, so the mark appears in the right place only if
    // the awkward path survived the launch intact.
    std::ofstream(program) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/launched\"\n";
    // Without the execute permission GLib would not accept the program named in Exec.
    fs::permissions(program, fs::perms(0755));
    ASSERT_TRUE(autostart(program).enable());

    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(m_entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib refused the entry:\n" << quill::fixtures::read_file(m_entry);
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
    // The launch does not wait for the program, so the mark is polled for: at most 500 waits of 10
    // ms, about 5 seconds, ending as soon as it appears.
    for (int i = 0; i < 500 && !fs::exists(folder / "launched"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(folder / "launched"));
}
