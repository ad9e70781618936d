#include "ui/windows/launchers.h"

#include "platform/toolkit/form.h"
#include "ui/main/form1.h"
#include "ui/windows/form3.h"
#include "ui/windows/frm_about.h"

namespace humtone::ui {

void ShowAboutWindow() {
    auto* about = platform::Form::Load<frmAbout>();
    const platform::Form* owner = platform::Form::Find(QString::fromLatin1(Form1::kName));
    about->setOwner(owner);
    about->centreOver(owner);
    about->showModal();
}

// Form3 shows itself from its load step; a loaded one is left as it is.
void LoadSliderWindow() {
    platform::Form::Load<Form3>();
}

}  // namespace humtone::ui
