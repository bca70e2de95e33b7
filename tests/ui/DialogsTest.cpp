/*
 * Checks the About and text-input dialogs against their forms: object names, sizes, child
 * rectangles, texts, flags and icons, and how OK and Cancel set the dialog result. A helper writes
 * a two-language table, so the same dialogs can also be built with translated texts. Translations
 * are freed afterwards so later tests build English dialogs. A first test confirms that five icons
 * are compiled into the resources.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include "AboutDlg.h"
#include "Language.h"
#include "QInputTextDlg.h"
#include "TarnwickResources.h"
#include "TestSupport.h"

namespace {

// Looks up a named child and records a failure when it is missing, but still returns null, so
// callers check the result before using it.
template <typename T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Loads a two-language table whose current language is a test language.
void loadTestLanguage() {
    // The table lists two languages and picks index 1, the test language. en.txt holds only a
    // comment, and test.txt maps each English text to a replacement. init_multi_lang returns 0
    // when the table loads.
    const std::string dir = testsupport::appDirectory();
    ASSERT_TRUE(testsupport::writeFile(dir + "/language.ini",
                                       "[language]\ncount=2\ncurrent=1\nlang0=English\n"
                                       "path0=en.txt\nlang1=Test\npath1=test.txt\n"));
    ASSERT_TRUE(testsupport::writeFile(dir + "/en.txt", "// none\n"));
    ASSERT_TRUE(testsupport::writeFile(dir + "/test.txt",
                                       "\"About\" = \"Uber\"\n\"OK\" = \"Jawohl\"\n"
                                       "\"Cancel\" = \"Abbruch\"\n\"Version:\" = \"Fassung:\"\n"));
    ASSERT_EQ(init_multi_lang(), 0);
}

}  // namespace

// After the resources are registered, each icon must exist at its resource path and load as a
// non-null pixmap.
TEST(Resources, IconsAreCompiledIn) {
    initTarnwickResources();
    for (const char* name : {"run.png", "stop.png", "arrow.png", "arrow1.png", "obrel.png"}) {
        const QString path = QString(":/Recognizer/res/") + name;
        EXPECT_TRUE(QFile::exists(path)) << name;
        EXPECT_FALSE(QPixmap(path).isNull()) << name;
    }
}

TEST(AboutDlg, FormAndEnglishTexts) {
    // Translations are freed first, so the English texts hold whichever test ran before.
    freeTranslations();
    AboutDlg dialog;
    EXPECT_EQ(dialog.objectName(), "AboutDlg");
    EXPECT_EQ(dialog.size(), QSize(397, 166));
    EXPECT_EQ(dialog.windowTitle(), "About");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(dialog.windowIcon().isNull());

    auto* ok = child<QPushButton>(dialog, "pushButtonOk");
    auto* version = child<QLabel>(dialog, "labelVersion");
    auto* maker = child<QLabel>(dialog, "label");
    auto* contact = child<QLabel>(dialog, "labelEMail");
    auto* versionCaption = child<QLabel>(dialog, "label_2");
    auto* container = child<QWidget>(dialog, "layoutWidget");
    ASSERT_TRUE(ok && version && maker && contact && versionCaption && container);
    EXPECT_EQ(ok->geometry(), QRect(270, 130, 100, 28));
    EXPECT_EQ(version->geometry(), QRect(90, 105, 201, 16));
    EXPECT_EQ(container->geometry(), QRect(20, 30, 258, 93));
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(version->text(), "1.4.4.6");
    EXPECT_EQ(maker->text(), "Tarnwick machine vision");
    EXPECT_EQ(contact->text(), "Support: see README.md, section Support");
    EXPECT_EQ(versionCaption->text(), "Version:");
    for (QLabel* label : {version, maker, contact, versionCaption}) {
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    }

    // Clicking OK on the shown dialog accepts it and hides it.
    dialog.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

// The title, button and caption are translated, but the version string passes through unchanged.
TEST(AboutDlg, TranslatedTextsButSameVersion) {
    loadTestLanguage();
    AboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Uber");
    EXPECT_EQ(child<QPushButton>(dialog, "pushButtonOk")->text(), "Jawohl");
    EXPECT_EQ(child<QLabel>(dialog, "label_2")->text(), "Fassung:");
    EXPECT_EQ(child<QLabel>(dialog, "labelVersion")->text(), "1.4.4.6");
    freeTranslations();
}

TEST(QInputTextDlg, FormAndAnswers) {
    freeTranslations();
    QInputTextDlg dialog;
    EXPECT_EQ(dialog.objectName(), "QInputTextDlg");
    EXPECT_EQ(dialog.size(), QSize(397, 148));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    auto* label = child<QLabel>(dialog, "labelText");
    auto* edit = child<QLineEdit>(dialog, "lineEditText");
    auto* ok = child<QPushButton>(dialog, "pushButtonOk");
    auto* cancel = child<QPushButton>(dialog, "pushButtonCancel");
    ASSERT_TRUE(label && edit && ok && cancel);
    EXPECT_EQ(label->geometry(), QRect(30, 50, 90, 15));
    EXPECT_EQ(edit->geometry(), QRect(130, 40, 190, 31));
    EXPECT_EQ(ok->geometry(), QRect(50, 100, 100, 28));
    EXPECT_EQ(cancel->geometry(), QRect(230, 100, 100, 28));
    EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    // lineEdit() returns the form's own edit, the one the test types into.
    EXPECT_EQ(dialog.lineEdit(), edit);

    // setTexts takes the window title first and the label text second.
    dialog.setTexts("System Password", "Password");
    EXPECT_EQ(dialog.windowTitle(), "System Password");
    EXPECT_EQ(label->text(), "Password");
    edit->setEchoMode(QLineEdit::Password);

    dialog.show();
    // Text typed before Cancel stays in the edit, so reopening and pressing OK returns Accepted
    // with the same text.
    QTest::keyClicks(edit, "secret");
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(edit->text(), "secret");
}

// Only the buttons are checked. Translations are freed so later tests see English.
TEST(QInputTextDlg, TranslatedButtons) {
    loadTestLanguage();
    QInputTextDlg dialog;
    EXPECT_EQ(child<QPushButton>(dialog, "pushButtonOk")->text(), "Jawohl");
    EXPECT_EQ(child<QPushButton>(dialog, "pushButtonCancel")->text(), "Abbruch");
    freeTranslations();
}
