#pragma once
// The names in a folder are anybody's who may write there: every view of a file dialog (the file list
// and details, the folder box and its history, the sidebar, the completion list under the file name,
// their tool tips) shows each as one line of visible characters, as every other text reaches the
// screen. The names themselves stay as they are, so the file chosen is the file named.

class QFileDialog;

namespace win {

// Puts the dialog's views behind the filter; call once its widgets exist, before it is shown.
void ShowNamesThroughFilter(QFileDialog* dialog);

}  // namespace win
