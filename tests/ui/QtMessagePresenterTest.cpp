/*
 * Checks how a message presenter shows a message, both as a modal box and with no user present. In
 * the box case, the title and button captions come from the loaded language. In the unattended
 * case, the text goes to stderr and an answer comes back at once. PresentAndClick starts a polling
 * timer before the blocking present call, so the timer's handler runs inside the box's own event
 * loop. That handler records what the box shows into a SeenBox and then clicks the wanted button.
 * Both tests feed text with mixed line endings and expect each break to reach the user as a single
 * newline.
 */
#include "ui/QtMessagePresenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "lang/LangTestSupport.h"
#include "lang/Language.h"

namespace qvm {
namespace {

// What the polling handler read from the box. found stays false when no box ever appeared, so the
// caller checks it before trusting the other fields.
struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
    bool found = false;
};

// Runs `present` with a timer that waits for the modal box, reads it and
// clicks the button with the caption `click`.
MessageAnswer PresentAndClick(QtMessagePresenter& presenter, MessageKind kind,
                              MessageButtons buttons, const QString& click, SeenBox& seen) {
    // The timer lives on this stack frame. It can only fire while present's modal loop turns the
    // event queue, because present is called after start.
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // At one tick every 5 ms, 2000 misses is about ten seconds. Any message box among the
            // top-level widgets is then closed, so present returns and the test fails on
            // seen.found instead of hanging.
            if (++tries > 2000) {  // the box never came: end the test's wait
                poll.stop();
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* b = qobject_cast<QMessageBox*>(w)) {
                        b->done(0);
                    }
                }
            }
            return;
        }
        // Stopped first so that a later tick cannot read the box again while the click is being
        // handled.
        poll.stop();
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        // All captions are recorded before any click, so the order in which the box lays out its
        // buttons does not matter; the test sorts both lists.
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons.append(b->text());
        }
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == click) {
                b->click();
                return;
            }
        }
        // No button carried the wanted caption. Closing the box with code 0 still lets present
        // return, so the test does not block.
        box->done(0);
    });
    poll.start(5);
    // Contains both a lone carriage return and a CR LF pair; the test expects each of them to
    // appear in the box as one newline.
    return presenter.present(QStringLiteral("First\r\nSecond\rThird"), kind, buttons);
}

TEST(QtMessagePresenter, ShowsABoxInTheLanguageAndReportsTheButton) {
    test::TempDir dir;
    test::WriteLanguage(
        dir, QStringLiteral("Deutsch.lng"),
        "Button.YES=&Ja\nButton.NO=&Nein\nButton.OK=Gut\nDialog.CONFIRM=Bestätigen\n"
        "Dialog.ERROR=Fehler\n");
    TLanguage german(dir.path());
    ASSERT_TRUE(german.SelectLanguage(0));
    // Points at a path that was never written, so the cases using it expect the untranslated
    // English titles and captions.
    const TLanguage none(dir.file(QStringLiteral("empty")));

    const struct {
        const TLanguage* language;
        MessageKind kind;
        MessageButtons buttons;
        QString click;
        MessageAnswer answer;
        QString title;
        QStringList captions;
    } cases[] = {
        {&german,
         MessageKind::Confirmation,
         MessageButtons::YesNo,
         "&Ja",
         MessageAnswer::Yes,
         QString::fromUtf8("Bestätigen"),
         {"&Ja", "&Nein"}},
        {&german,
         MessageKind::Confirmation,
         MessageButtons::YesNo,
         "&Nein",
         MessageAnswer::No,
         QString::fromUtf8("Bestätigen"),
         {"&Ja", "&Nein"}},
        {&german,
         MessageKind::Error,
         MessageButtons::Ok,
         "Gut",
         MessageAnswer::Ok,
         "Fehler",
         {"Gut"}},
        {&none, MessageKind::Error, MessageButtons::Ok, "OK", MessageAnswer::Ok, "Error", {"OK"}},
        {&none,
         MessageKind::Confirmation,
         MessageButtons::YesNo,
         "&Yes",
         MessageAnswer::Yes,
         "Confirm",
         {"&Yes", "&No"}},
    };
    for (const auto& c : cases) {
        // A fresh presenter for each case, in Dialog mode, so a box is shown even though the tests
        // run on the offscreen platform.
        QtMessagePresenter presenter(c.language, nullptr, QtMessagePresenter::Mode::Dialog);
        SeenBox seen;
        EXPECT_EQ(PresentAndClick(presenter, c.kind, c.buttons, c.click, seen), c.answer)
            << c.click.toStdString();
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.text, QStringLiteral("First\nSecond\nThird"));
        QStringList captions = seen.buttons;
        captions.sort();
        QStringList expected = c.captions;
        expected.sort();
        EXPECT_EQ(captions, expected);
    }
}

TEST(QtMessagePresenter, WithoutAUserWritesToStderrAndAnswersYes) {
    ASSERT_TRUE(QtMessagePresenter::Unattended()) << "tests run on the offscreen platform";
    const struct {
        MessageButtons buttons;
        MessageAnswer answer;
    } cases[] = {{MessageButtons::Ok, MessageAnswer::Ok},
                 {MessageButtons::YesNo, MessageAnswer::Yes}};
    for (const auto& c : cases) {
        // In Automatic mode with Unattended true, no box is shown. The text goes to stderr, and
        // YesNo is answered Yes.
        QtMessagePresenter presenter;  // Automatic
        testing::internal::CaptureStderr();
        const MessageAnswer answer = presenter.present(
            QString::fromUtf8("Schließen?\r\nJa\n\rNein"), MessageKind::Confirmation, c.buttons);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(err, "Schließen?\nJa\nNein\n");
    }
}

}  // namespace
}  // namespace qvm
