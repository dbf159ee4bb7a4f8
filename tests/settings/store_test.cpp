// Loading, per-channel records and saving, through real files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using namespace settings_test;
using settings::SettingsRecord;
using settings::SettingsStore;

// The file as the program writes it: Common 0, the dialog at (312, 204), channel 27.
const std::string kExample = CrLf({
    "[DIALOG]", "DlgWndPosX=312", "DlgWndPosY=204", "[SETTINGS]", "Common=0", "[COMMON]",
    "ProcEnable=1", "Y_MEEnable=1", "U_MEEnable=0", "V_MEEnable=0", "Y_Threshold=10", "U_Threshold=10",
    "V_Threshold=10", "Y_AutoThreshold=1", "U_AutoThreshold=1", "V_AutoThreshold=1", "[27]",
    "ProcEnable=1", "Y_MEEnable=1", "U_MEEnable=1", "V_MEEnable=1", "Y_Threshold=23", "U_Threshold=15",
    "V_Threshold=15", "Y_AutoThreshold=0", "U_AutoThreshold=1", "V_AutoThreshold=1",
});

// Ten key lines with the table's defaults.
std::string DefaultKeys() {
    // Each of the ten lines ends in CR LF, in the order the store writes the keys. Tests append
    // this after a section header to build the exact text Save should produce, so the order here
    // must match the written order.
    return CrLf({"ProcEnable=1", "Y_MEEnable=1", "U_MEEnable=0", "V_MEEnable=0", "Y_Threshold=10",
                 "U_Threshold=10", "V_Threshold=10", "Y_AutoThreshold=1", "U_AutoThreshold=1",
                 "V_AutoThreshold=1"});
}

// The host's answer for channelExists, and every question it was asked.
std::vector<int64_t> knownChannels;
// Holds every (keyLow, keyHigh) pair ChannelExists received, in call order. The pruning test
// compares this list to check which records the host was asked about.
std::vector<std::pair<uint32_t, int32_t>> askedChannels;

// Rebuilds the 64-bit key with keyHigh as the upper 32 bits and keyLow as the lower 32, and
// answers 1 only if that key is in knownChannels. For example, (2, 1) gives 0x100000002 =
// 4294967298, and (0xFFFFFFF9, -1) gives -7.
int32_t ChannelExists(uint32_t keyLow, int32_t keyHigh) {
    askedChannels.emplace_back(keyLow, keyHigh);
    // keyHigh goes through uint32_t and then uint64_t before the shift, so a negative high half is
    // shifted as unsigned bits rather than as a signed value.
    const int64_t key = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(keyHigh)) << 32) | keyLow);
    return std::find(knownChannels.begin(), knownChannels.end(), key) != knownChannels.end() ? 1 : 0;
}

// Both channel lists are namespace-scope globals shared by every test, so SetUp empties them. Each
// test gets its own TempFolder, which lives as long as the fixture.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        knownChannels.clear();
        askedChannels.clear();
        // The Plugins folder must exist before Load. The settings file expected there is File(),
        // which is the path Load reports in location.path for HostFolderFacts(folder).
        fs::create_directories(PluginsFolder());
    }

    fs::path PluginsFolder() const { return folder.Path() / "Plugins"; }
    fs::path File() const { return PluginsFolder() / "ORV_VEDaviror.ini"; }

    // Every load in these tests goes through ChannelExists, so knownChannels must be filled before
    // Save, which is where the answers decide which channel sections are kept.
    void Load(SettingsStore& store) { store.Load(HostFolderFacts(folder), 0, ChannelExists); }

    // SetChannelKey splits a 64-bit key into the same keyLow/keyHigh halves SelectChannel takes.
    // This lets tests select negative keys and keys above 32 bits.
    void Select(SettingsStore& store, int64_t key) {
        SettingsRecord r{};
        r.SetChannelKey(key);
        store.SelectChannel(r.keyLow, r.keyHigh);
    }

    // Files other than the settings file left in the folder (temporary files).
    std::vector<std::string> Leftovers() const {
        // Every directory entry except the settings file counts as a leftover, so a temporary file
        // that a failed or finished Save forgot to remove shows up here.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(PluginsFolder())) {
            if (entry.path().filename() != "ORV_VEDaviror.ini") names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Each test gets a new folder, so files written by one test never reach another.
    TempFolder folder;
};

TEST_F(SettingsStoreTest, ExampleFileRoundTripsAndIsNotRewrittenWhenUnchanged) {
    WriteBytes(File(), kExample);
    // Setting the time far in the past makes any rewrite during Save show up as a changed time.
    fs::last_write_time(File(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    const auto old = fs::last_write_time(File());  // as stored: Windows keeps 100 ns steps
    // Channel 27 must be reported as known, or Save would drop its section and the text would
    // differ.
    knownChannels = {27};

    SettingsStore store;
    Load(store);
    EXPECT_EQ(store.location.path, File().string());
    EXPECT_EQ(store.Common, 0);
    int32_t x = 0, y = 0;
    store.GetDialogPosition(x, y);
    EXPECT_EQ(x, 312);
    EXPECT_EQ(y, 204);
    // records[0] is the common record, and channel records follow in file order.
    ASSERT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.records[1].ChannelKey(), 27);
    EXPECT_EQ(store.records[1].U_MEEnable, 1u);
    EXPECT_EQ(store.records[1].Y_Threshold, 23);
    EXPECT_EQ(store.records[1].Y_AutoThreshold, 0u);
    // SelectChannel reports 1 here because the record in force changes from the common one to
    // channel 27. The channel's values are then copied into live.
    EXPECT_EQ(store.SelectChannel(27, 0), 1);
    EXPECT_EQ(store.live.Y_Threshold, 23);
    // The text Save would write equals the file's bytes, so the file is left alone and its time
    // stays the same.
    store.Save();
    EXPECT_EQ(ReadBytes(File()), kExample);
    EXPECT_EQ(fs::last_write_time(File()), old);

    // One change rewrites exactly its line.
    SettingsStore changed;
    Load(changed);
    changed.SelectChannel(27, 0);
    changed.live.U_Threshold = 16;
    changed.Save();
    std::string expected = kExample;
    // "U_Threshold=15" occurs only in the [27] section (COMMON has 10); 14 is its length, so
    // exactly that value is swapped.
    expected.replace(expected.rfind("U_Threshold=15"), 14, "U_Threshold=16");
    EXPECT_EQ(ReadBytes(File()), expected);
    // The changed text does rewrite the file, and the rewrite leaves no temporary file behind.
    EXPECT_NE(fs::last_write_time(File()), old);
    EXPECT_TRUE(Leftovers().empty());
}

// The high-quality switch is written only where it is on, after the ten
// keys, and read as on only for exactly "1": the file of a user who never
// turns it on keeps its bytes, and a value this version does not know is off.
TEST_F(SettingsStoreTest, HighQualitySwitchRoundTripsPerChannelAndInCommon) {
    knownChannels = {27};
    SettingsStore store;
    // LoadText and SavedText work on text in memory, so this test touches no files.
    store.LoadText(kExample.data(), kExample.size());
    EXPECT_EQ(store.SavedText(), kExample);  // off everywhere: nothing added
    for (const SettingsRecord& r : store.records) EXPECT_EQ(r.HighQuality, 0u);

    store.records[0].HighQuality = 1;  // the common record
    store.SelectChannel(27, 0);
    store.live.HighQuality = 1;  // the channel's, through the record in force
    const std::string on = store.SavedText();
    std::string expected = kExample;
    // Inserting before "[27]" places the common switch at the end of COMMON, after its ten keys.
    // Channel 27 is the last section, so its switch goes at the very end of the text.
    expected.insert(expected.find("[27]"), "HighQuality=1\r\n");
    expected += "HighQuality=1\r\n";
    EXPECT_EQ(on, expected);

    SettingsStore again;
    again.LoadText(on.data(), on.size());
    ASSERT_EQ(again.records.size(), 2u);
    EXPECT_EQ(again.records[0].HighQuality, 1u);
    EXPECT_EQ(again.records[1].HighQuality, 1u);
    EXPECT_EQ(again.SavedText(), on);

    // Switched off again: the key goes and the text is the old one.
    again.SelectChannel(27, 0);
    again.live.HighQuality = 0;
    again.records[0].HighQuality = 0;
    EXPECT_EQ(again.SavedText(), kExample);

    // None of these values is exactly "1", so each one must load as off.
    for (const char* garbled : {"2", "yes", "1x", " 1", "", "-1", "01"}) {
        SCOPED_TRACE(garbled);
        std::string text = kExample;
        text.insert(text.find("[27]"), std::string("HighQuality=") + garbled + "\r\n");
        SettingsStore read;
        read.LoadText(text.data(), text.size());
        // The bad value sits at the end of COMMON, so only the common record is checked.
        EXPECT_EQ(read.records[0].HighQuality, 0u);
        // A later save writes the switch as it is in force: off, so no key.
        EXPECT_EQ(read.SavedText(), kExample);
    }
}

TEST_F(SettingsStoreTest, FirstRunCreatesTheFileAndSavesDefaults) {
    knownChannels = {99};
    SettingsStore store;
    Load(store);
    // With no file, Load creates an empty one and keeps the defaults.
    ASSERT_TRUE(fs::exists(File()));
    EXPECT_EQ(fs::file_size(File()), 0u);
    EXPECT_EQ(store.Common, 1);
    EXPECT_EQ(store.DlgWndPosX, -100);
    EXPECT_EQ(store.DlgWndPosY, -100);
    ASSERT_EQ(store.records.size(), 1u);
    const SettingsRecord defaults = settings::DefaultRecord();
    // The whole record is compared byte by byte with DefaultRecord, for both the stored common
    // record and the live copy.
    EXPECT_EQ(std::memcmp(&store.records[0], &defaults, sizeof defaults), 0);
    EXPECT_EQ(std::memcmp(&store.live, &defaults, sizeof defaults), 0);

    EXPECT_EQ(store.SelectChannel(99, 0), 1);
    // The second call asks for the channel already selected, so nothing changes and it reports 0.
    EXPECT_EQ(store.SelectChannel(99, 0), 0);
    // The first selection of 99 appended a record for it, filled from the defaults.
    ASSERT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.records[1].ChannelKey(), 99);
    EXPECT_EQ(store.live.ChannelKey(), 0);  // Common 1: the common record stays in force
    // With Common 1, live stands for the common record, so this edit lands in COMMON, not in [99].
    store.live.Y_Threshold = 42;
    store.Save();
    // Expected file: dialog and settings defaults, COMMON with the edited threshold, then [99]
    // with untouched defaults. 14 is the length of "Y_Threshold=10".
    EXPECT_EQ(ReadBytes(File()), CrLf({"[DIALOG]", "DlgWndPosX=-100", "DlgWndPosY=-100", "[SETTINGS]", "Common=1",
                                       "[COMMON]"}) +
                                     std::string(DefaultKeys()).replace(DefaultKeys().find("Y_Threshold=10"), 14,
                                                                        "Y_Threshold=42") +
                                     "[99]\r\n" + DefaultKeys());
}

// [DEFAULT] keys fill a channel's record when the channel is first seen. Keys missing from
// [DEFAULT] take the table's default. The section itself is not written back.
TEST_F(SettingsStoreTest, DefaultSectionSeedsNewChannelsAndIsDroppedOnRewrite) {
    WriteBytes(File(), CrLf({"[DEFAULT]", "ProcEnable=0", "Y_Threshold=40", "[SETTINGS]", "Common=0", "[COMMON]",
                             "Y_Threshold=60", "U_MEEnable=1"}));
    knownChannels = {5};
    SettingsStore store;
    Load(store);
    // COMMON's own value is loaded into the common record; [DEFAULT] does not touch it.
    EXPECT_EQ(store.records[0].Y_Threshold, 60);
    store.SelectChannel(5, 0);
    EXPECT_EQ(store.live.ChannelKey(), 5);
    EXPECT_EQ(store.live.ProcEnable, 0u);
    EXPECT_EQ(store.live.Y_Threshold, 40);
    EXPECT_EQ(store.live.U_MEEnable, 0u);  // the table's default, not COMMON's
    store.Save();
    const std::string text = ReadBytes(File());
    EXPECT_EQ(text.find("[DEFAULT]"), std::string::npos);
    // The new channel's section shows the values seeded from [DEFAULT] (ProcEnable 0, Y_Threshold
    // 40) next to table defaults.
    EXPECT_NE(text.find("[5]\r\nProcEnable=0\r\nY_MEEnable=1\r\nU_MEEnable=0\r\nV_MEEnable=0\r\nY_Threshold=40\r\n"),
              std::string::npos);
}

TEST_F(SettingsStoreTest, ChannelSectionAboveCommonIsNotLoaded) {
    WriteBytes(File(), CrLf({"[SETTINGS]", "Common=0", "[8]", "Y_Threshold=55", "[COMMON]", "Y_Threshold=11",
                             "[DIALOG]", "[9]", "Y_Threshold=66", "[0]", "Y_Threshold=1", "[junk]", "[12abc]",
                             "Y_Threshold=67"}));
    // Channel 8 is not known, so its new record is also pruned on save. Channel 12 is known, so
    // the section read from "[12abc]" is written back.
    knownChannels = {9, 12};
    SettingsStore store;
    Load(store);
    // DIALOG is looked up before COMMON, so the channels start after COMMON;
    // names that parse to 0 are passed over.
    ASSERT_EQ(store.records.size(), 3u);
    EXPECT_EQ(store.records[1].ChannelKey(), 9);
    EXPECT_EQ(store.records[1].Y_Threshold, 66);
    EXPECT_EQ(store.records[2].ChannelKey(), 12);
    EXPECT_EQ(store.records[2].Y_Threshold, 67);
    store.SelectChannel(8, 0);
    // The [8] section above COMMON is never read, and there is no [DEFAULT], so channel 8 starts
    // from the table's 10.
    EXPECT_EQ(store.live.Y_Threshold, 10);
    store.Save();
    const std::string text = ReadBytes(File());
    EXPECT_EQ(text.find("[8]"), std::string::npos);
    // The value from the unread [8] section is not carried into the saved text.
    EXPECT_EQ(text.find("Y_Threshold=55"), std::string::npos);
    // The header "[12abc]" loaded as channel 12 and is written back in its plain form "[12]".
    EXPECT_NE(text.find("[12]\r\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, SwitchingChannelsKeepsEachChannelsEdits) {
    WriteBytes(File(), CrLf({"[SETTINGS]", "Common=0"}));
    SettingsStore store;
    Load(store);
    // A first-seen channel reports 1 and gets a new record. Before the switch, live's edits are
    // stored back into the record that was in force.
    EXPECT_EQ(store.SelectChannel(1, 0), 1);
    store.live.Y_Threshold = 33;
    EXPECT_EQ(store.SelectChannel(2, 0), 1);
    // Channel 2 is new, so it starts from the table's default, not from channel 1's 33.
    EXPECT_EQ(store.live.Y_Threshold, 10);
    store.live.Y_Threshold = 44;
    EXPECT_EQ(store.SelectChannel(1, 0), 1);
    EXPECT_EQ(store.live.Y_Threshold, 33);
    EXPECT_EQ(store.live.ChannelKey(), 1);
    EXPECT_EQ(store.SelectChannel(2, 0), 1);
    EXPECT_EQ(store.live.Y_Threshold, 44);

    // The same channel again copies nothing either way.
    store.live.Y_Threshold = 45;
    // Selecting the current channel again neither stores live into the record nor reloads it. This
    // is why records[2] still holds 44 while live holds 45.
    EXPECT_EQ(store.SelectChannel(2, 0), 0);
    EXPECT_EQ(store.live.Y_Threshold, 45);
    EXPECT_EQ(store.records[2].Y_Threshold, 44);

    // Key 0 selects the common record itself.
    EXPECT_EQ(store.SelectChannel(0, 0), 1);
    EXPECT_EQ(store.currentIndex, 0);
    EXPECT_EQ(store.records.size(), 3u);
}

TEST_F(SettingsStoreTest, SetCommonSwapsBetweenCommonAndChannelRecords) {
    WriteBytes(File(), CrLf({"[SETTINGS]", "Common=0"}));
    SettingsStore store;
    Load(store);
    store.SelectChannel(7, 0);
    store.live.Y_Threshold = 33;
    // Turning Common on stores live's 33 into channel 7's record and loads the common record into
    // live.
    store.SetCommon(1);
    EXPECT_EQ(store.live.ChannelKey(), 0);
    EXPECT_EQ(store.live.Y_Threshold, 10);
    store.live.Y_Threshold = 50;
    // Turning Common off stores live's 50 into the common record and brings back channel 7's 33.
    store.SetCommon(0);
    EXPECT_EQ(store.live.ChannelKey(), 7);
    EXPECT_EQ(store.live.Y_Threshold, 33);
    EXPECT_EQ(store.records[0].Y_Threshold, 50);
    // With Common set every change of channel reports 1 and fetches the common record.
    store.SetCommon(1);
    // The common record was already in force, yet the call still reports 1.
    EXPECT_EQ(store.SelectChannel(8, 0), 1);
    EXPECT_EQ(store.live.ChannelKey(), 0);
    EXPECT_EQ(store.live.Y_Threshold, 50);
}

TEST_F(SettingsStoreTest, RestoreUndoesDialogEditsIncludingChannelsFirstSeenMeanwhile) {
    WriteBytes(File(), CrLf({"[DEFAULT]", "Y_Threshold=20", "[SETTINGS]", "Common=0"}));
    SettingsStore store;
    Load(store);
    store.SelectChannel(1, 0);
    store.live.Y_Threshold = 33;
    // Snapshot copies the records into backup, so Restore can later return them to this state.
    store.Snapshot();
    store.live.Y_Threshold = 60;
    store.SelectChannel(3, 0);  // first seen while the dialog is open
    // Channel 3 was first seen after the snapshot, and backup grew with records, so the restore
    // below has a saved value for it.
    ASSERT_EQ(store.backup.size(), store.records.size());
    store.live.Y_Threshold = 70;
    store.SetCommon(1);
    store.live.Y_Threshold = 80;
    store.Restore();
    // Common is not restored: live comes from the restored common record.
    EXPECT_EQ(store.Common, 1);
    EXPECT_EQ(store.live.ChannelKey(), 0);
    // Restore brings back the records and then reloads live from the record in force. With Common
    // still 1, that is the common record with its saved 10.
    EXPECT_EQ(store.live.Y_Threshold, 10);
    ASSERT_EQ(store.records.size(), 3u);
    // Channel 1 returns to its value at the snapshot (33), not the 60 set afterwards.
    EXPECT_EQ(store.records[1].Y_Threshold, 33);
    EXPECT_EQ(store.records[2].ChannelKey(), 3);
    // Channel 3's backup holds the value it was created with from [DEFAULT], so its 70 is undone.
    EXPECT_EQ(store.records[2].Y_Threshold, 20);  // back to its template
    store.SetCommon(0);
    EXPECT_EQ(store.live.ChannelKey(), 3);
    EXPECT_EQ(store.live.Y_Threshold, 20);
}

TEST_F(SettingsStoreTest, SavePrunesUnknownChannelsButKeepsKeysOneToFour) {
    WriteBytes(File(), CrLf({"[SETTINGS]", "Common=0"}));
    // This key has high half 1 and low half 2, so it checks that both halves reach the host and
    // the file.
    const int64_t big = INT64_C(0x100000002);
    knownChannels = {6, big};
    SettingsStore store;
    Load(store);
    const int64_t keys[] = {5, 1, 6, 2, -7, 3, big, 4};
    // Sections come out in record order. 5 and -7 are unknown and above 4, so they are dropped. 1
    // to 4 are kept without the host's approval. 6 and big are kept as known.
    for (int64_t key : keys) Select(store, key);
    store.Save();
    std::string expected = CrLf({"[DIALOG]", "DlgWndPosX=-100", "DlgWndPosY=-100", "[SETTINGS]", "Common=0",
                                 "[COMMON]"}) +
                           DefaultKeys();
    // The large key is written as its full decimal value, 4294967298.
    for (const char* name : {"1", "6", "2", "3", "4294967298", "4"}) {
        expected += std::string("[") + name + "]\r\n" + DefaultKeys();
    }
    EXPECT_EQ(ReadBytes(File()), expected);
    // The host is asked about every channel record, the kept keys included.
    const std::vector<std::pair<uint32_t, int32_t>> asked = {
        {5, 0}, {1, 0}, {6, 0}, {2, 0}, {0xFFFFFFF9u, -1}, {3, 0}, {2, 1}, {4, 0}};
    EXPECT_EQ(askedChannels, asked);
    // The common record plus the eight selected channels. Pruning affects only the written text.
    EXPECT_EQ(store.records.size(), 9u);  // pruned records stay in memory
}

TEST_F(SettingsStoreTest, HandEditedValuesAreUsedAsParsedAndWrittenBackInTheirForm) {
    // Each value is read as its leading number. "abc" gives 0, "12abc" gives 12, and -1 stored as
    // unsigned is 4294967295. A lowercase key name or an empty value leaves the default, while
    // blanks around "=" are accepted.
    WriteBytes(File(), CrLf({"[SETTINGS]", "Common=1", "[COMMON]", "ProcEnable=7", "Y_MEEnable=-1",
                             "U_MEEnable=abc", "Y_Threshold=250", "U_Threshold=12abc", "V_Threshold=-5",
                             "y_autothreshold=0", "U_AutoThreshold=", "V_AutoThreshold = 0"}));
    SettingsStore store;
    Load(store);
    EXPECT_EQ(store.live.ProcEnable, 7u);
    EXPECT_EQ(store.live.Y_MEEnable, 0xFFFFFFFFu);
    EXPECT_EQ(store.live.U_MEEnable, 0u);
    EXPECT_EQ(store.live.Y_Threshold, 250);
    EXPECT_EQ(store.live.U_Threshold, 12);
    EXPECT_EQ(store.live.V_Threshold, -5);
    EXPECT_EQ(store.live.Y_AutoThreshold, 1u);  // other letter case: default
    EXPECT_EQ(store.live.U_AutoThreshold, 1u);  // empty: default
    EXPECT_EQ(store.live.V_AutoThreshold, 0u);
    store.Save();
    // The values are written back in their parsed form, and a [DIALOG] section with defaults is
    // added ahead of the rest.
    EXPECT_EQ(ReadBytes(File()),
              CrLf({"[DIALOG]", "DlgWndPosX=-100", "DlgWndPosY=-100", "[SETTINGS]", "Common=1", "[COMMON]",
                    "ProcEnable=7", "Y_MEEnable=4294967295", "U_MEEnable=0", "V_MEEnable=0", "Y_Threshold=250",
                    "U_Threshold=12", "V_Threshold=-5", "Y_AutoThreshold=1", "U_AutoThreshold=1",
                    "V_AutoThreshold=0"}));
}

TEST_F(SettingsStoreTest, LoadingAgainStartsFromEmptyLists) {
    WriteBytes(File(), kExample);
    SettingsStore store;
    Load(store);
    store.SelectChannel(27, 0);
    store.SelectChannel(28, 0);
    // Reloading throws away the records for 27 and 28 picked up since, and reads the file again.
    Load(store);
    EXPECT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.backup.size(), 2u);
    // After a load, currentIndex is -1 until a channel is selected. backup is filled from the
    // loaded records.
    EXPECT_EQ(store.currentIndex, -1);
    knownChannels = {27};
    store.Save();
    // Channel 28's record was dropped by the reload, so the text matches the file and nothing
    // changes.
    EXPECT_EQ(ReadBytes(File()), kExample);
}

TEST_F(SettingsStoreTest, HeaderWithBlanksInsideItsBracketsEndsTheLoad) {
    // "[ 27]" names channel 27 but its lookup finds "[27]" above it; the walk
    // over the channel sections must still move on.
    WriteBytes(File(), CrLf({"[COMMON]", "[27]", "Y_Threshold=30", "[ 27]", "Y_Threshold=31", "[28]",
                             "Y_Threshold=32"}));
    SettingsStore store;
    Load(store);
    ASSERT_EQ(store.records.size(), 4u);
    EXPECT_EQ(store.records[1].Y_Threshold, 30);
    // "[ 27]" adds a second record for channel 27. It holds 30, the value under the first "[27]",
    // not its own 31.
    EXPECT_EQ(store.records[2].ChannelKey(), 27);
    EXPECT_EQ(store.records[2].Y_Threshold, 30);
    EXPECT_EQ(store.records[3].ChannelKey(), 28);
    // Channel 28, after the odd header, is still loaded with its own value.
    EXPECT_EQ(store.records[3].Y_Threshold, 32);
}

TEST_F(SettingsStoreTest, MissingInstanceFolderMeansNeitherLoadNorSave) {
    SettingsStore store;
    // The command line names instance 7, but its folder under Instances does not exist. Load keeps
    // the defaults and remembers the instance name.
    store.Load(HostFolderFacts(folder, "host.exe -inst:7"), 0, ChannelExists);
    EXPECT_EQ(store.location.instanceName, "7");
    EXPECT_FALSE(fs::exists(folder.Path() / "Instances"));
    EXPECT_EQ(store.Common, 1);
    store.SetDialogPosition(1, 2);
    // Save creates neither the instance folder nor the host folder's file.
    store.Save();
    EXPECT_FALSE(fs::exists(folder.Path() / "Instances"));
    EXPECT_FALSE(fs::exists(File()));  // nor is the host folder's file
}

TEST_F(SettingsStoreTest, FailedVersionQueryKeepsThePreviousLocation) {
    settings::LocationFacts noVersion = HostFolderFacts(folder);
    noVersion.versionOk = false;
    SettingsStore fresh;
    // With the version query failing, a new store has no path and holds only the default common
    // record.
    fresh.Load(noVersion, 0, ChannelExists);
    EXPECT_TRUE(fresh.location.path.empty());
    EXPECT_EQ(fresh.records.size(), 1u);
    fresh.Save();  // nowhere to write
    EXPECT_FALSE(fs::exists(File()));

    WriteBytes(File(), kExample);
    SettingsStore store;
    Load(store);
    // A failed query on an already loaded store keeps both its location and the values it loaded.
    store.Load(noVersion, 0, ChannelExists);
    EXPECT_EQ(store.location.path, File().string());
    EXPECT_EQ(store.DlgWndPosX, 312);
}

TEST_F(SettingsStoreTest, LoadDefaultsWritesNothing) {
    WriteBytes(File(), kExample);
    SettingsStore store;
    Load(store);
    // LoadDefaults resets Common, the dialog position and the records. After it, Save leaves the
    // file's bytes as they were, even with a new dialog position.
    store.LoadDefaults();
    EXPECT_EQ(store.Common, 1);
    EXPECT_EQ(store.DlgWndPosX, -100);
    EXPECT_EQ(store.records.size(), 1u);
    store.SetDialogPosition(5, 5);
    store.Save();
    EXPECT_EQ(ReadBytes(File()), kExample);
}

// The failure paths of the rewrite: each leaves the old file as it was and no
// temporary file behind.

TEST_F(SettingsStoreTest, ReplacingADirectoryFailsAndKeepsIt) {
    // A directory sits at the settings path, so there is nothing to read, and Save must not remove
    // or replace it.
    fs::create_directories(File() / "inside");
    SettingsStore store;
    Load(store);
    EXPECT_EQ(store.Common, 1);  // not a file: defaults
    store.Save();
    EXPECT_TRUE(fs::is_directory(File() / "inside"));
    EXPECT_TRUE(Leftovers().empty());
}

#ifndef _WIN32
TEST_F(SettingsStoreTest, WriteThatFailsMidwayKeepsTheOldFile) {
    // A file-size limit makes the write fail part way, as a full disk would;
    // it binds root too, unlike folder permissions.
    WriteBytes(File(), kExample);
    SettingsStore store;
    knownChannels = {27};
    Load(store);
    store.SetDialogPosition(1, 1);
    store.SelectChannel(31, 0);  // makes the new text longer than the old one

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ would end the process once the size limit is reached. Ignoring it turns that into a
    // failed write that Save has to handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // A 64-byte limit is far shorter than the file, so writing the new text fails partway.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    store.Save();
    // The limit and the signal handler are restored at once, so the checks and the later Save run
    // without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(ReadBytes(File()), kExample);
    EXPECT_TRUE(Leftovers().empty());
    // The failed save does not count as done, so the next Save still writes the changed position.
    store.Save();  // and with room again the new text lands
    EXPECT_NE(ReadBytes(File()).find("DlgWndPosX=1\r\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, ReadOnlyFolderOrFileKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const auto writeBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    WriteBytes(File(), kExample);
    SettingsStore store;
    Load(store);
    store.SetDialogPosition(1, 1);
    // With no write bit on the folder, Save cannot create a file there.
    fs::permissions(PluginsFolder(), writeBits, fs::perm_options::remove);
    store.Save();
    // Owner write comes back so the second part can run and the temporary folder can be removed.
    fs::permissions(PluginsFolder(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ReadBytes(File()), kExample);
    EXPECT_TRUE(Leftovers().empty());

    // A read-only file in a writable folder is not replaced either.
    fs::permissions(File(), writeBits, fs::perm_options::remove);
    store.Save();
    EXPECT_EQ(ReadBytes(File()), kExample);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SettingsStoreTest, SymbolicLinkSurvivesTheRewrite) {
    const fs::path target = folder.Path() / "real.ini";
    WriteBytes(target, kExample);
    fs::create_symlink(target, File());
    SettingsStore store;
    Load(store);
    store.SetDialogPosition(1, 1);
    store.Save();
    // Save writes the new text through the link into its target and leaves the link itself in
    // place.
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_NE(ReadBytes(target).find("DlgWndPosX=1\r\n"), std::string::npos);
}
#endif

#ifdef _WIN32
TEST_F(SettingsStoreTest, ReadOnlyFileKeepsItsContent) {
    WriteBytes(File(), kExample);
    SettingsStore store;
    Load(store);
    store.SetDialogPosition(1, 1);
    const std::string path = File().string();

    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Some file systems drop the read-only attribute. The test is skipped there after putting the
    // file back to normal.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this file system does not keep the read-only attribute";
    }
    store.Save();
    // The attribute is cleared before the checks, so the next Save and the folder cleanup can
    // proceed.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(File()), kExample);
    EXPECT_TRUE(Leftovers().empty());

    store.Save();
    // With the attribute cleared, the pending change is written.
    EXPECT_NE(ReadBytes(File()).find("DlgWndPosX=1\r\n"), std::string::npos);
}
#endif

}  // namespace
