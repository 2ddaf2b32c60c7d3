// The macros: script functions registered under a name, each shown as an
// entry of the macro menu ("toolMacroMenu") and a button of the macro tool
// bar ("macroToolbar"); choosing one calls its function.  Nothing is stored:
// macros last until they are removed or the IDE ends.  The manager knows the
// functions only as opaque handles; the script engine keeps their references
// and calls them through MacroEngine.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QWidget;

// What the manager asks of the script engine: one reference held per
// registered macro, and the call of a macro's function (an exception is
// printed with its traceback on the engine's error stream).
class MacroEngine {
public:
    virtual ~MacroEngine() = default;
    virtual void retain(void* function) = 0;
    virtual void release(void* function) = 0;
    virtual void call(void* function) = 0;
};

class MacroManager : public QObject {
    Q_OBJECT
public:
    struct MacroEntry {
        void* function;
        QString name;
        QAction* action;
    };

    // Either widget may be null: the macro is then not shown there.
    MacroManager(QWidget* menu, QWidget* toolBar, QObject* parent, MacroEngine* engine = nullptr);
    ~MacroManager() override;

    // The engine that holds and calls the functions; null leaves functions
    // unreferenced and uncalled.
    void setEngine(MacroEngine* engine) { engine_ = engine; }

    void addMacro(void* function, const QString& name, const QString& description, const QString& shortcut,
                  const QString& iconFile);
    // Remove every macro of exactly that name, of that very function, or all.
    void clearMacro(const QString& name);
    void clearMacroById(void* function);
    void clearMacros();

    QList<MacroEntry> macros() const { return macros_; }

public slots:
    void callMacro();

private:
    void removeMacro(const MacroEntry& entry);

    QWidget* menu_;
    QWidget* toolBar_;
    MacroEngine* engine_;
    QList<MacroEntry> macros_;
};
