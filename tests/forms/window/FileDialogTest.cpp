// The open and save dialogs at the real backend (no test hook): a folder's names are anybody's who may
// write there, so the dialog lists each as one line of visible characters, and asks before replacing a
// file with the name shown the same way, while the file chosen is still the file named.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// The texts the style is asked to draw for the rows of a view or a menu and for a combo box's label:
// what reaches the screen, whichever delegate drew it.
class DrawnTexts : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
            drawn_.push_back(item->text.toStdString());
        else if (const auto* menu = qstyleoption_cast<const QStyleOptionMenuItem*>(option))
            drawn_.push_back(menu->text.toStdString());
        else if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option))
            drawn_.push_back(box->currentText.toStdString());
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Paints `widget` and what it holds through this style, and returns what was drawn as text.
    std::vector<std::string> DrawnIn(QWidget* widget) {
        drawn_.clear();
        widget->setStyle(this);
        for (QWidget* child : widget->findChildren<QWidget*>()) child->setStyle(this);
        widget->grab();
        return drawn_;
    }

private:
    mutable std::vector<std::string> drawn_;
};

// The tool tip `widget` shows when the mouse rests at `at`.
std::string ToolTipAt(QWidget* widget, QPoint at) {
    QHelpEvent rest(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &rest);
    const std::string tip = QToolTip::text().toStdString();
    QToolTip::hideText();
    return tip;
}

// Handles events until `done` holds or twenty seconds have passed.
bool TakeEventsUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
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

// Folders anyone may make in a shared folder: every view of the dialog shows their names as one line of
// visible characters, the names standing where they would.
TEST_F(FileDialogTest, EveryViewShowsAFolderNameAsOneLine) {
    const struct {
        std::string name, shown;
    } folders[] = {
        {"dir\xe2\x80\xaeKO\n2.d", "dir?KO?2.d"},
        {"d-c1\xc2\x85x\xc2\x9bq", "d-c1?x?q"},
        {"d-ls\xe2\x80\xa8ps\xe2\x80\xa9", "d-ls?ps?"},
        {"d-zw\xe2\x80\x8bsp\rx", "d-zw?sp?x"},
    };
    const std::string rawMarks[] = {"\xe2\x80\xae", "\n",           "\r",           "\xc2\x85",
                                    "\xc2\x9b",     "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\x8b"};
    QStringList paths;
    QList<QUrl> urls;
    for (const auto& folder : folders) {
        fs::create_directory(folder_ / folder.name);
        paths << QString::fromStdString((folder_ / folder.name).string());
        urls << QUrl::fromLocalFile(paths.back());
    }
    std::map<std::string, std::vector<std::string>> drawn;  // by view
    std::map<std::string, std::string> tips;
    static auto* style = new DrawnTexts;
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        dialog->resize(1000, 700);
        dialog->setSidebarUrls(urls);
        dialog->setHistory(paths);
        dialog->setDirectory(paths.front());
        auto* folderBox = dialog->findChild<QComboBox*>("lookInCombo");
        auto* sidebar = dialog->findChild<QAbstractItemView*>("sidebar");
        auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!folderBox || !sidebar || !nameEdit) {
            ADD_FAILURE() << "the dialog's views were not found";
            return dialog->reject();
        }
        drawn["folder box"] = style->DrawnIn(folderBox);
        drawn["sidebar"] = style->DrawnIn(sidebar);
        const QModelIndex last = sidebar->model()->index(sidebar->model()->rowCount() - 1, 0);
        tips["sidebar"] = ToolTipAt(sidebar->viewport(), sidebar->visualRect(last).center());
        folderBox->showPopup();
        drawn["folder history"] = style->DrawnIn(folderBox->view());
        QAbstractItemView* history = folderBox->view();
        const QModelIndex first = history->model()->index(0, 0);
        tips["folder history"] = ToolTipAt(history->viewport(), history->visualRect(first).center());
        folderBox->hidePopup();

        // Typing the common first letter in the parent folder lists the four below the name.
        dialog->setDirectory(QString::fromStdString(folder_.string()));
        nameEdit->setFocus();
        QTest::keyClicks(nameEdit, "d");
        QAbstractItemView* completions = nameEdit->completer()->popup();
        if (TakeEventsUntil(
                [&] { return completions->isVisible() && completions->model()->rowCount() == 4; }))
            drawn["completion list"] = style->DrawnIn(completions);
        else
            ADD_FAILURE() << "no completion list of the four folders";
        completions->hide();
        dialog->reject();
    });
    char chosen[256] = {};
    EXPECT_FALSE(Run(false, chosen));

    for (const char* view : {"folder box", "sidebar", "folder history", "completion list"}) {
        SCOPED_TRACE(view);
        std::string all;
        for (const std::string& text : drawn[view]) all += text + "|";
        for (const std::string& mark : rawMarks) EXPECT_EQ(all.find(mark), std::string::npos) << all;
        if (std::string(view) == "folder box") {
            EXPECT_NE(all.find(folders[0].shown + "|"), std::string::npos) << all;
            continue;
        }
        for (const auto& folder : folders) EXPECT_NE(all.find(folder.shown), std::string::npos) << all;
    }
    // The history lists the most recent first: its first row is the last folder.
    EXPECT_EQ(tips["folder history"], (folder_ / folders[3].shown).string());
    EXPECT_EQ(tips["sidebar"], (folder_ / folders[3].shown).string());
}

}  // namespace
