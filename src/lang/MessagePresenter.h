#pragma once

#include <QString>

namespace qvm {

enum class MessageKind { Error, Confirmation };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// Shows a modal message and returns the button pressed. Line breaks in `text`
// may be CR, LF, CR LF or LF CR (the escapes of the language files give all of
// them). UI thread only.
class MessagePresenter {
  public:
    virtual ~MessagePresenter() = default;
    virtual MessageAnswer present(const QString& text, MessageKind kind,
                                  MessageButtons buttons) = 0;
};

}  // namespace qvm
