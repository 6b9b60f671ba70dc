#pragma once
// How a screen reader meets a combo box: by its caption as its name, whatever is chosen, and
// the chosen text as its value. (Qt on Linux speaks the chosen text as the name, so a box lost
// its caption the moment something was chosen in it.)
void InstallComboBoxAccessible();
