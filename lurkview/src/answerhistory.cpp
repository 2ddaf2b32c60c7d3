#include "lurkview/answerhistory.h"

#include "hostlink/questions.h"

#include <QSettings>
#include <QStringList>

#include <cstdlib>
#include <map>
#include <sstream>

namespace lurkview {
namespace {

// The settings of the place, opened on its group; null when they cannot be
// used (the place of a registry key that does not open).
std::unique_ptr<QSettings> open(const HistoryPlace& place) {
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, place.organisation,
                                                place.application);
    if (settings->status() != QSettings::NoError)
        return nullptr;
    settings->beginGroup(place.group);
    return settings;
}

// A value name's number, as atoi reads it.
long nameNumber(const QString& name) { return std::atol(name.toLatin1().constData()); }

// The names of the group's values that hold a text.
QStringList textNames(QSettings& settings) {
    QStringList names;
    for (const QString& name : settings.childKeys()) {
        if (!name.isEmpty() && !settings.value(name).toString().isEmpty())
            names.append(name);
    }
    return names;
}

}  // namespace

std::string answersText(const AnswerList& answers) {
    std::ostringstream text;
    hostlink::writeAnswers(text, answers);
    return text.str();
}

QString historyLabel(const AnswerList& answers) {
    QStringList values;
    for (const std::string& value : answers)
        values.append(QString::fromStdString(value));
    return values.join(QLatin1Char('/'));
}

std::vector<AnswerList> loadAnswerHistory(const HistoryPlace& place) {
    std::vector<AnswerList> history;
    auto settings = open(place);
    if (!settings)
        return history;
    std::map<long, std::string> byNumber;
    for (const QString& name : textNames(*settings))
        byNumber[nameNumber(name)] = settings->value(name).toString().toStdString();
    for (const auto& [number, text] : byNumber) {
        std::istringstream stream(text);
        AnswerList answers;
        hostlink::readAnswers(stream, answers);
        if (!answers.empty())
            history.push_back(std::move(answers));
    }
    return history;
}

bool saveAnswerHistory(const AnswerList& answers, const HistoryPlace& place) {
    auto settings = open(place);
    if (!settings || !settings->isWritable())
        return false;
    QStringList names = textNames(*settings);
    const QString text = QString::fromStdString(answersText(answers));
    for (auto it = names.begin(); it != names.end();) {
        if (settings->value(*it).toString() == text) {
            settings->remove(*it);
            it = names.erase(it);
        } else {
            ++it;
        }
    }
    long highest = 0;
    for (const QString& name : names)
        highest = std::max(highest, nameNumber(name));
    const QString newName = QString::number(highest + 1);
    settings->setValue(newName, text);
    names.append(newName);
    if (names.size() > 10) {
        for (const QString& name : names) {
            if (nameNumber(name) <= highest - 9)
                settings->remove(name);
        }
    }
    settings->sync();
    return settings->status() == QSettings::NoError;
}

}  // namespace lurkview
