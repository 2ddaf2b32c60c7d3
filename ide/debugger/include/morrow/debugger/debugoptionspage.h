// The "Debug" page of the options dialog: which processor group is active,
// a choice of group, and one combo box per debug event whose entries are the
// actions (current processor, all processors, ask).  It edits the main
// window's DebugOptions in memory whenever the group changes and saves them
// to the settings when the options dialog is accepted.
#pragma once

#include <QString>
#include <QWidget>

class DebugOptions;
class QComboBox;
class QLabel;
class Ui_DebugOptionsPageBase;

class DebugOptionsPage : public QWidget {
    Q_OBJECT
public:
    DebugOptionsPage(DebugOptions* options, const QString& activeGroup, QWidget* parent = nullptr,
                     const QString& name = QString());
    ~DebugOptionsPage() override;

    QComboBox* EditGroupComboBox;
    QLabel* ActiveGroupLabel;
    // The events' combo boxes, by event number.
    QComboBox* comboBox(int event) const;

public slots:
    // Keeps the shown group's choices and shows the chosen group's.
    void groupChanged();
    // Keeps the shown group's choices and writes every group's to the
    // settings group "Debug".
    void accept();

private:
    void showGroup(const QString& displayName);
    void storeGroup(const QString& displayName);
    QString groupName(const QString& displayName) const;

    Ui_DebugOptionsPageBase* ui_;
    DebugOptions* options_;
    QString shownGroup_;
    QString defaultGroupDisplayName_;
};
