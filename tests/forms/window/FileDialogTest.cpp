// The open and save dialogs at the real backend (no test hook): a folder's names are anybody's who may
// write there, so the dialog lists each as one line of visible characters, and asks before replacing a
// file with the name shown the same way, while the file chosen is still the file named.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "forms/window/QtWindowLayer.h"

namespace {

namespace fs = std::filesystem;
using namespace win;

// U+202E turns what follows around: the file "<RLO>KO deifirev.bin" would read "nib.verified OK".
const std::string kReversing = "\xe2\x80\xaeKO deifirev.bin";
const std::string kReversingShown = "?KO deifirev.bin";

// Runs `step` on the modal widget of type T once it is up (polled on the GUI thread), so that the
// test acts inside the dialog's own event loop; gives up after five seconds.
template <typename T>
void WhenShown(std::function<void(T*)> step, int triesLeft = 500) {
    QTimer::singleShot(10, [step, triesLeft] {
        if (auto* shown = qobject_cast<T*>(QApplication::activeModalWidget())) {
            step(shown);
        } else if (triesLeft > 0) {
            WhenShown<T>(step, triesLeft - 1);
        } else {
            ADD_FAILURE() << "the dialog did not open";
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
        }
    });
}

// What the dialog's views would draw for `name`.
std::string ListedAs(QFileDialog* dialog, const std::string& name) {
    std::string shown;
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
        auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegate());
        if (!delegate || view->objectName() != "listView") continue;
        shown = delegate->displayText(QString::fromStdString(name), QLocale()).toStdString();
    }
    return shown;
}

class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartWindowLayer();
        SetFileDialogHook(nullptr);
        folder_ = fs::temp_directory_path() / ("trelvo-filedialog-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        for (const std::string& name : {kReversing, std::string("plain.bin")})
            std::ofstream(folder_ / name) << "x";
    }
    void TearDown() override { fs::remove_all(folder_); }

    bool Run(bool save, char* chosen) {
        FileDialogRequest request;
        request.save = save;
        request.filter = "Program files (*.bin)";
        request.initialDir = folder_.string();
        return RunFileDialog(request, chosen);
    }

    fs::path folder_;
};

TEST_F(FileDialogTest, TheListShowsAnOutsideNameAsOneLineAndTheChoiceIsTheFileNamed) {
    const struct {
        std::string name, shown;
    } rows[] = {
        {kReversing, kReversingShown},
        {"a\nUpload Complete.bin", "a?Upload Complete.bin"},
        {"zero\xe2\x80\x8bwidth.bin", "zero?width.bin"},
        {"plain.bin", "plain.bin"},
    };
    std::string listed[std::size(rows)];
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        for (size_t i = 0; i < std::size(rows); ++i) listed[i] = ListedAs(dialog, rows[i].name);
        dialog->selectFile(QString::fromStdString((folder_ / kReversing).string()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    char chosen[256] = {};
    ASSERT_TRUE(Run(false, chosen));
    EXPECT_EQ(chosen, (folder_ / kReversing).string());
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(listed[i], rows[i].shown) << rows[i].shown;
}

TEST_F(FileDialogTest, ReplacingAFileIsAskedWithItsNameShownAsOneLine) {
    // First "No": the dialog comes back; then "Yes": the file is chosen.
    std::string asked[2];
    for (int answer = 0; answer < 2; ++answer) {
        WhenShown<QFileDialog>([&, answer](QFileDialog* dialog) {
            WhenShown<QMessageBox>([&, answer](QMessageBox* box) {
                asked[answer] = box->text().toStdString();
                box->button(answer == 0 ? QMessageBox::No : QMessageBox::Yes)->click();
            });
            dialog->selectFile(QString::fromStdString((folder_ / kReversing).string()));
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
    char chosen[256] = {};
    ASSERT_TRUE(Run(true, chosen));
    EXPECT_EQ(chosen, (folder_ / kReversing).string());
    for (const std::string& text : asked) {
        EXPECT_EQ(text.rfind(kReversingShown + " already exists.", 0), 0u) << text;
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    }
}

TEST_F(FileDialogTest, ANewFileIsChosenWithoutAQuestion) {
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        WhenShown<QMessageBox>([](QMessageBox* box) {
            ADD_FAILURE() << "asked: " << box->text().toStdString();
            box->button(QMessageBox::No)->click();
        });
        dialog->selectFile(QString::fromStdString((folder_ / "new.bin").string()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    char chosen[256] = {};
    ASSERT_TRUE(Run(true, chosen));
    EXPECT_EQ(chosen, (folder_ / "new.bin").string());
}

}  // namespace
