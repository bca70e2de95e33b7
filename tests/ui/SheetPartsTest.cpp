// The sheet's bookkeeping without a screen: the camera and folder entries,
// the queue of waiting scans, snapshot names and the product update behind
// every box edit.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "BoxParameterUpdate.h"
#include "CameraEntryList.h"
#include "PendingScanQueue.h"
#include "SnapshotNaming.h"
#include "TestSupport.h"

namespace {

// Turns a small integer into a distinct client pointer that is never dereferenced here; the queue
// tests only store and compare these values, so 1, 2 and 3 stand for three separate clients.
TcpClient* handle(std::uintptr_t n) {
    return reinterpret_cast<TcpClient*>(n);
}

// ---------------------------------------------------------------- entries

TEST(CameraEntryList, FolderCaptureTypes) {
    // Only capture types 1 and 3 count as folder capture; 0, 2 and the negative value -1 do not.
    EXPECT_FALSE(CameraEntryList::isFolderCapture(0));
    EXPECT_TRUE(CameraEntryList::isFolderCapture(1));
    EXPECT_FALSE(CameraEntryList::isFolderCapture(2));
    EXPECT_TRUE(CameraEntryList::isFolderCapture(3));
    EXPECT_FALSE(CameraEntryList::isFolderCapture(-1));
}

// One folder-entry case: the img_dir setting, the folders to create under a fresh app directory,
// and the entry texts expected in order.
struct FolderCase {
    const char* label;
    const char* setting;                // [debug] img_dir
    std::vector<std::string> create;    // folders made below the app directory
    std::vector<std::string> expected;  // entry texts
};

// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.label;
}

class FolderEntries : public testing::TestWithParam<FolderCase> {};

TEST_P(FolderEntries, ListTheImageFolderThenItsSubFoldersByName) {
    const FolderCase& c = GetParam();
    const std::string app = testsupport::makeTempDir("entries");
    // create_directories also makes missing parents, so creating "images/b" brings "images" into
    // existence as well.
    for (const std::string& dir : c.create) std::filesystem::create_directories(app + "/" + dir);
    // A file beside the folders is no entry.
    if (!c.create.empty()) std::ofstream(app + "/" + c.create.front() + "/x.jpg") << "x";

    const QString appDir = QString::fromStdString(app);
    // The img_dir setting is resolved against the app directory given here, not against the
    // process's working directory.
    const QList<CameraEntry> entries = CameraEntryList::folderEntries(appDir, c.setting);
    std::vector<std::string> texts;
    for (const CameraEntry& entry : entries) {
        texts.push_back(entry.text.toStdString());
        // cleanPath collapses "..", so for the setting "../outside" both source and deviceName
        // must be the app directory's parent joined with "outside", not a path that still contains
        // "..".
        const QString full = QDir::cleanPath(appDir + "/" + entry.text);
        EXPECT_EQ(entry.source, full);
        EXPECT_EQ(entry.deviceName, full);
    }
    // Order matters: the image folder itself comes first, then its direct subfolders sorted by
    // name, whatever order they were created in.
    EXPECT_EQ(texts, c.expected);
}

// From the cases: the setting "" or blanks falls back to "images"; subfolders are sorted and the
// dot-folder ".hidden" is left out; the x.jpg file is no entry; a folder beside the named one,
// such as images/c, is ignored; img/a/deeper is not listed; a missing image folder yields no
// entries at all; and a relative path may leave the app directory.
INSTANTIATE_TEST_SUITE_P(
    Settings, FolderEntries,
    testing::Values(FolderCase{"EmptySettingMeansImages",
                               "",
                               {"images/b", "images/a", "images/.hidden"},
                               {"images", "images/a", "images/b"}},
                    FolderCase{"BlanksCountAsEmpty", "  ", {"images"}, {"images"}},
                    FolderCase{"NamedFolder",
                               "sets/line1",
                               {"sets/line1/B2", "sets/line1/A1", "images/c"},
                               {"sets/line1", "sets/line1/A1", "sets/line1/B2"}},
                    FolderCase{"OnlyDirectSubFolders", "img", {"img/a/deeper"}, {"img", "img/a"}},
                    FolderCase{"MissingFolderGivesNoEntry", "", {"other"}, {}},
                    FolderCase{"FolderOutsideTheAppDirectory",
                               "../outside",
                               {"../outside/x"},
                               {"../outside", "../outside/x"}}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

TEST(CameraEntryList, CameraEntriesCarryIndexAndDeviceName) {
    // Names, indices and device names are zipped position by position, and the index becomes the
    // entry's source as decimal text, so 2 gives "2".
    const QList<CameraEntry> entries = CameraEntryList::cameraEntries(
        {"Front cam", "Side cam"}, {2, 5}, {"/dev/video2", "/dev/video5"});
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].text, "Front cam");
    EXPECT_EQ(entries[0].source, "2");
    EXPECT_EQ(entries[0].deviceName, "/dev/video2");
    EXPECT_EQ(entries[1].source, "5");
    // Lists of unequal length give only complete entries.
    EXPECT_EQ(CameraEntryList::cameraEntries({"a", "b"}, {1}, {"x", "y"}).size(), 1);
    EXPECT_EQ(CameraEntryList::texts(entries), (QStringList{"Front cam", "Side cam"}));
}

// ---------------------------------------------------------------- scan queue

TEST(PendingScanQueue, OldestFirstAndGoneClientsDropped) {
    PendingScanQueue queue;
    // Taking from an empty queue gives nullptr rather than failing.
    EXPECT_EQ(queue.takeOldest(), nullptr);
    queue.push(handle(1));
    queue.push(handle(2));
    queue.push(handle(1));
    queue.push(handle(3));
    // remove drops every request of the client, so the queue of 1, 2, 1, 3 becomes 2, 3.
    queue.remove(handle(1));  // both of its requests
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.takeOldest(), handle(2));
    queue.push(handle(4));
    // takeAll returns what is left in push order, 3 then 4, and leaves the queue empty.
    EXPECT_EQ(queue.takeAll(), (std::vector<TcpClient*>{handle(3), handle(4)}));
    EXPECT_TRUE(queue.empty());
    // Removing a client that has no request is a harmless no-op.
    queue.remove(handle(9));
    EXPECT_TRUE(queue.empty());
}

// ---------------------------------------------------------------- snapshot names

TEST(SnapshotNaming, NamesFromTheLocalTime) {
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // The remote name has a date part, an underscore, a time part, another underscore and
    // three-digit milliseconds, so 89 ms is padded to 089; the quick-save name drops the
    // separators and the milliseconds.
    EXPECT_EQ(SnapshotNaming::remoteSnapshotName(time), "20260304_050607_089");
    EXPECT_EQ(SnapshotNaming::quickSaveName(time), "20260304050607");
}

TEST(SnapshotNaming, TakenNamesGetANumberBeforeTheSuffix) {
    const QString dir = QString::fromStdString(testsupport::makeTempDir("snap"));
    const QString first = SnapshotNaming::freeJpegPath(dir, "shot");
    EXPECT_EQ(first, dir + "/shot.jpg");
    // Each pass writes the path just returned, so the next free name moves on: shot.jpg taken
    // gives shot_1.jpg, then shot_1.jpg taken gives shot_2.jpg.
    for (const QString& expected : {dir + "/shot_1.jpg", dir + "/shot_2.jpg"}) {
        ASSERT_TRUE(
            testsupport::writeFile(SnapshotNaming::freeJpegPath(dir, "shot").toStdString(), "x"));
        EXPECT_EQ(SnapshotNaming::freeJpegPath(dir, "shot"), expected);
    }
}

TEST(SnapshotNaming, JpgSuffixAddedUnlessPresentInAnyCase) {
    // The suffix check ignores case, and another extension is kept with .jpg appended after it, so
    // a.png becomes a.png.jpg.
    EXPECT_EQ(SnapshotNaming::withJpgSuffix("/tmp/a"), "/tmp/a.jpg");
    EXPECT_EQ(SnapshotNaming::withJpgSuffix("/tmp/a.JPG"), "/tmp/a.JPG");
    EXPECT_EQ(SnapshotNaming::withJpgSuffix("/tmp/a.jpg"), "/tmp/a.jpg");
    EXPECT_EQ(SnapshotNaming::withJpgSuffix("/tmp/a.png"), "/tmp/a.png.jpg");
}

// ---------------------------------------------------------------- box parameter update

BoxConfig box(int number, BoxType type, float scale = 1.0f, int param = 0) {
    BoxConfig b;
    b.number = number;
    b.type = type;
    b.scale = scale;
    b.param = param;
    // Every box gets the same 10 by 10 square, so the update cases differ only in number, type,
    // scale and param.
    b.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    return b;
}

ProductConfig storedProduct() {
    ProductConfig p;
    p.name = "P";
    // Barcode, OCR and reference boxes carry params 10, 90 and 0, with one pattern per box and an
    // empty one for the reference box.
    p.boxes = {box(1, BOX_BARCODE, 1.0f, 10), box(2, BOX_OCR, 1.0f, 90), box(3, BOX_REFIMG)};
    p.patterns = {"A", "B", ""};
    return p;
}

BoxPanelValues panel(const std::string& pattern, float scale, int threshold, int rotation) {
    BoxPanelValues values;
    values.productName = "P";
    values.pattern = pattern;
    values.scale = scale;
    values.threshold = threshold;
    values.rotation = rotation;
    return values;
}

// selected is the panel's box index; deletedIndex -1 with boxesChanged means the fixture clears
// every box; the three vectors hold the expected patterns and each box's scale and param.
struct UpdateCase {
    const char* label;
    BoxPanelValues panel;
    int selected;
    bool boxesChanged;
    int deletedIndex;
    int editorBoxCount;  // the stored boxes cut to this count, or one more drawn
    std::vector<std::string> patterns;
    std::vector<float> scales;
    std::vector<int> params;
    bool removeReference;
    bool captureReference;
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
    *out << c.label;
}

class BoxUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(BoxUpdate, ProductAndReferenceActions) {
    const UpdateCase& c = GetParam();
    const ProductConfig stored = storedProduct();
    std::vector<BoxConfig> editor = stored.boxes;
    // The editor list mimics the drawing area: a deletion erases one box or, for -1, all of them;
    // otherwise a count above 3 appends a newly drawn fourth barcode box.
    if (c.boxesChanged) {
        if (c.deletedIndex < 0) {
            editor.clear();
        } else {
            editor.erase(editor.begin() + c.deletedIndex);
        }
    } else if (c.editorBoxCount > 3) {
        editor.push_back(box(4, BOX_BARCODE));
    }
    const BoxParameterOutcome outcome = BoxParameterUpdate::apply(
        stored, c.panel, editor, c.selected, c.boxesChanged, c.deletedIndex);
    EXPECT_EQ(outcome.product.name, "P");
    EXPECT_EQ(outcome.product.patterns, c.patterns);
    // ASSERT stops the case here if the box count differs, so the loop below never indexes past
    // the outcome's boxes.
    ASSERT_EQ(outcome.product.boxes.size(), c.scales.size());
    for (std::size_t i = 0; i < c.scales.size(); ++i) {
        EXPECT_FLOAT_EQ(outcome.product.boxes[i].scale, c.scales[i]) << i;
        EXPECT_EQ(outcome.product.boxes[i].param, c.params[i]) << i;
    }
    EXPECT_EQ(outcome.removeReference, c.removeReference);
    EXPECT_EQ(outcome.captureReference, c.captureReference);
}

// The cases show the rules: a selected barcode takes the panel's pattern, scale and threshold as
// param; scale 4.5 and threshold 256 are rejected and the old values stay, while 0.25 is accepted;
// an OCR box takes the rotation, 180, not the threshold 77; a reference box keeps param 0 but
// takes scale 1.5; an index of -1 or 7 changes nothing and asks for no capture; a drawn box
// appends an empty pattern; a deletion drops that box's pattern, and deleting the reference box or
// all boxes asks for the reference image to be removed.
INSTANTIATE_TEST_SUITE_P(
    Edits, BoxUpdate,
    testing::Values(
        UpdateCase{"RegexOfSelectedBarcode",
                   panel("X", 2.0f, 20, 0),
                   0,
                   false,
                   -1,
                   3,
                   {"X", "B", ""},
                   {2.0f, 1, 1},
                   {20, 90, 0},
                   false,
                   true},
        UpdateCase{"ScaleOutOfRangeKept",
                   panel("A", 4.5f, 10, 0),
                   0,
                   false,
                   -1,
                   3,
                   {"A", "B", ""},
                   {1, 1, 1},
                   {10, 90, 0},
                   false,
                   true},
        UpdateCase{"SmallestScaleTaken",
                   panel("A", 0.25f, 10, 0),
                   0,
                   false,
                   -1,
                   3,
                   {"A", "B", ""},
                   {0.25f, 1, 1},
                   {10, 90, 0},
                   false,
                   true},
        UpdateCase{"ThresholdOutOfRangeKept",
                   panel("A", 1.0f, 256, 0),
                   0,
                   false,
                   -1,
                   3,
                   {"A", "B", ""},
                   {1, 1, 1},
                   {10, 90, 0},
                   false,
                   true},
        UpdateCase{"RotationOfOcrBox",
                   panel("B", 1.0f, 77, 180),
                   1,
                   false,
                   -1,
                   3,
                   {"A", "B", ""},
                   {1, 1, 1},
                   {10, 180, 0},
                   false,
                   true},
        UpdateCase{"ReferenceBoxParamAlwaysZero",
                   panel("", 1.5f, 5, 90),
                   2,
                   false,
                   -1,
                   3,
                   {"A", "B", ""},
                   {1, 1, 1.5f},
                   {10, 90, 0},
                   false,
                   true},
        UpdateCase{"NoSelectionChangesNothing",
                   panel("Z", 2.0f, 5, 90),
                   -1,
                   false,
                   -1,
                   3,
                   {"A", "B", ""},
                   {1, 1, 1},
                   {10, 90, 0},
                   false,
                   false},
        UpdateCase{"SelectionOutOfRangeChangesNothing",
                   panel("Z", 2.0f, 5, 90),
                   7,
                   false,
                   -1,
                   3,
                   {"A", "B", ""},
                   {1, 1, 1},
                   {10, 90, 0},
                   false,
                   false},
        UpdateCase{"DrawnBoxAppendsThePattern",
                   panel("", 1.0f, 0, 0),
                   3,
                   false,
                   -1,
                   4,
                   {"A", "B", "", ""},
                   {1, 1, 1, 1},
                   {10, 90, 0, 0},
                   false,
                   true},
        UpdateCase{"DeletedSecondBoxTakesItsPattern",
                   panel("", 1.0f, 0, 0),
                   -1,
                   true,
                   1,
                   2,
                   {"A", ""},
                   {1, 1},
                   {10, 0},
                   false,
                   false},
        UpdateCase{"DeletedReferenceBoxRemovesTheImage",
                   panel("", 1.0f, 0, 0),
                   -1,
                   true,
                   2,
                   2,
                   {"A", "B"},
                   {1, 1},
                   {10, 90},
                   true,
                   false},
        UpdateCase{"AllDeleted", panel("", 1.0f, 0, 0), -1, true, -1, 0, {}, {}, {}, true, false}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.label); });

TEST(BoxUpdate, PatternsShorterThanBoxesNeverReadOutside) {
    ProductConfig stored = storedProduct();
    // Only the first box now has a pattern, so boxes 2 and 3 have no pattern slot.
    stored.patterns = {"A"};  // as a damaged rec.s might leave it
    const BoxParameterOutcome selected =
        BoxParameterUpdate::apply(stored, panel("Q", 2.0f, 1, 0), stored.boxes, 2, false, -1);
    // Selecting box index 2, which has no pattern slot, leaves the pattern list as it was instead
    // of growing it or reading beyond it.
    EXPECT_EQ(selected.product.patterns, std::vector<std::string>{"A"});
    const BoxParameterOutcome deleted = BoxParameterUpdate::apply(
        stored, panel("", 1.0f, 0, 0), {stored.boxes[0], stored.boxes[1]}, -1, true, 2);
    EXPECT_EQ(deleted.product.patterns, std::vector<std::string>{"A"});
    // The deleted index 2 is still the reference box, so removal of the reference image is asked
    // for even though no pattern was there to drop.
    EXPECT_TRUE(deleted.removeReference);
}

}  // namespace
