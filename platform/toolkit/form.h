#pragma once
// platform/toolkit: the window runtime that the windows and the engine are written against: forms,
// control tables, message boxes, interval timers, the event pump, the dialog font, twips, and the
// leading-number parse and number text. Uses Qt Widgets; nothing else of this program.
//
// A window of the program, with the lifecycle the windows are written against:
// loaded by name (a second load of a loaded window does nothing), Form_Load before the first show,
// Form_QueryUnload and Form_Unload on close, Form_Deactivate when another window of this program
// becomes active, modal or modeless show, default (Enter) and cancel (Esc) buttons.
// A closed window is unloaded: the object is deleted once control is back in the event loop, and
// the next load builds a fresh one from its design settings.

#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace humtone::platform {

enum class UnloadReason { FormControlMenu = 0, FormCode = 1, AppWindows = 2, TaskManager = 3 };

class Form : public QWidget {
    Q_OBJECT

  public:
    // name: the window's designer name, which finds it again ("Form3").
    explicit Form(const QString& name);
    ~Form() override;

    // Shows the window and returns only when it has been unloaded; other windows take no input
    // meanwhile.
    void showModal();

    // Unloads from code: runs Form_QueryUnload and Form_Unload as a close does.
    void Unload();

    bool isUnloaded() const { return unloaded_; }

    // Shows or hides the window; the first show gives it its own title bar where it needs one
    // (see window_decorations.h).
    void setVisible(bool visible) override;

    // Client area size in twips; the window is centred on the screen or on its owner.
    void setClientSizeTwips(int width_twips, int height_twips);
    void centreOnScreen();
    void centreOver(const QWidget* owner);

    // A dialog belongs to the window it was opened from: the window system keeps it over its owner
    // and may place it there (its transient parent). Under Wayland, where a program cannot place
    // its windows, that is the only way a dialog opens over its owner.
    void setOwner(const QWidget* owner);

    // The default button is also drawn as one.
    void setDefaultButton(QPushButton* button) {
        if (default_button_ != nullptr) default_button_->setDefault(false);
        default_button_ = button;
        if (button != nullptr) button->setDefault(true);
    }
    void setCancelButton(QPushButton* button) { cancel_button_ = button; }

    // The loaded window with this designer name, or null.
    static Form* Find(const QString& name);

    // Loads a window by name: returns the loaded one untouched, or builds a new one and runs its
    // Form_Load. `loaded_now` tells which.
    template <typename F>
    static F* Load(bool* loaded_now = nullptr) {
        if (Form* existing = Find(F::kName)) {
            if (loaded_now) *loaded_now = false;
            return static_cast<F*>(existing);
        }
        auto* form = new F();
        if (loaded_now) *loaded_now = true;
        static_cast<Form*>(form)->Form_Load();
        return form;
    }

  signals:
    void unloaded();

  protected:
    virtual void Form_Load() {}
    virtual void Form_Deactivate() {}
    virtual void Form_QueryUnload(bool& /*cancel*/, UnloadReason /*reason*/) {}
    virtual void Form_Unload(bool& /*cancel*/) {}

    // The start-up window stays allocated after its unload (hidden), because its handlers can still
    // be on the stack below the event loop that unloads it (a sweep's wait); its owner deletes it.
    void keepObjectAfterUnload() { delete_on_unload_ = false; }

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void onFocusWindowChanged(class QWindow* window);
    bool runUnloadHandlers(UnloadReason reason);
    void finishUnload();

    QPointer<QPushButton> default_button_;
    QPointer<QPushButton> cancel_button_;
    bool unloaded_ = false;
    bool closing_from_code_ = false;
    bool active_ = false;
    bool delete_on_unload_ = true;
    bool decorated_ = false;
};

}  // namespace humtone::platform
