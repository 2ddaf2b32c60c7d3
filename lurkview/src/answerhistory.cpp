#include "lurkview/answerhistory.h"

#include "hostlink/questions.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdint>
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

// A value name's number, as atoi reads it (leading blanks, a sign, the
// digits), held to the range of atoi's int: a longer number saturates.
long nameNumber(const QString& name) {
    const long long number = std::strtoll(name.toLatin1().constData(), nullptr, 10);
    return static_cast<long>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
}

// Numbers the values 1, 2, ... in the order loading reads them, when a
// settings file holds a number so high that none is left above it for the
// newest list.  Values that loading would not read (a name whose number
// another name takes) go.
void renumber(QSettings& settings, QStringList& names) {
    std::map<long, QString> byNumber;
    for (const QString& name : std::as_const(names))
        byNumber[nameNumber(name)] = name;
    std::vector<QString> texts;
    for (const auto& [number, name] : byNumber)
        texts.push_back(settings.value(name).toString());
    for (const QString& name : std::as_const(names))
        settings.remove(name);
    names.clear();
    for (size_t i = 0; i < texts.size(); ++i) {
        names.append(QString::number(i + 1));
        settings.setValue(names.last(), texts[i]);
    }
}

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
    auto highestOf = [&names] {
        long highest = 0;
        for (const QString& name : std::as_const(names))
            highest = std::max(highest, nameNumber(name));
        return highest;
    };
    long highest = highestOf();
    if (highest >= INT32_MAX) {
        renumber(*settings, names);
        highest = highestOf();
    }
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
