/*
 * Provides the date-time line edit and its text rules. Helpers turn the locale's long time format
 * into an editable one and build matching input masks. QTimeValidator finds the year, month, day,
 * hour, minute and second fields in the display format by position; it checks typed text field by
 * field, steps the field under the cursor and parses text back into a QDateTime. QCustomEdit keeps
 * a value and a shown UTC offset and writes the value as text in that zone. Typing sets an editing
 * flag that blocks outside updates until editing finishes, when the text is parsed and converted
 * back from the shown zone.
 */
#include "widgets/TimeEdit.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTime>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "base/PtimeConversion.h"

namespace time_edit {

QString DateDisplayFormat() {
  return QCoreApplication::translate("time_edit::QCustomEdit", "dd/MM/yyyy");
}

QString DateInputMask() {
  return QCoreApplication::translate("time_edit::QCustomEdit", "99/99/9999;_");
}

QString TimeDisplayFormat(const QLocale& locale) {
  return EditableTimeFormat(locale.timeFormat(QLocale::LongFormat));
}

// Worked example: "h:mm:ss AP t" keeps h, mm, ss and AP with the ':' and ' ' between them, drops
// "t" and its preceding space, giving "h:mm:ss AP"; the padding step below then makes it "hh:mm:ss
// AP".
QString EditableTimeFormat(const QString& full) {
  // Keep only hour, minute, second and AM/PM tokens with the separators between
  // them; the zone ("t") and anything after the last kept token are dropped.
  QString kept;
  QString pendingSeparator;
  bool inQuote = false;
  for (int i = 0; i < full.size();) {
    const QChar c = full[i];
    // A quote toggles quoted mode, and quoted letters are kept only as separator text, never as
    // tokens.
    if (c == QLatin1Char('\'')) {
      inQuote = !inQuote;
      pendingSeparator += c;  // quoted text stays quoted
      ++i;
      continue;
    }
    // Counts how often the character repeats, so "mm" or "HH" is taken as one token.
    int run = 1;
    while (i + run < full.size() && full[i + run] == c) ++run;
    const QString token = full.mid(i, run);
    const bool timeToken = !inQuote && (c == QLatin1Char('h') || c == QLatin1Char('H') ||
                                        c == QLatin1Char('m') || c == QLatin1Char('s'));
    // AP is checked on two characters, before the run, because 'A' and 'P' differ and would
    // otherwise be two separate letter tokens.
    const bool apToken =
        !inQuote && (full.mid(i, 2) == QLatin1String("AP") || full.mid(i, 2) == QLatin1String("ap"));
    if (apToken) {
      if (!kept.isEmpty()) kept += pendingSeparator;
      kept += full.mid(i, 2);
      pendingSeparator.clear();
      i += 2;
    } else if (timeToken) {
      if (!kept.isEmpty()) kept += pendingSeparator;
      kept += token;
      pendingSeparator.clear();
      i += run;
    } else if (!inQuote && c.isLetter()) {
      pendingSeparator.clear();  // a dropped token takes its separator with it
      i += run;
    } else {
      pendingSeparator += token;
      i += run;
    }
  }
  // A single-letter hour is doubled, so every hour takes two fixed characters to match the "99"
  // mask.
  if (!kept.contains(QLatin1String("hh"), Qt::CaseInsensitive)) {
    const int h = kept.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (h >= 0) kept.insert(h, kept[h]);
  }
  return kept;
}

// The mask's "AA" sits at the front or back to match where AP appears in the editable format;
// 24-hour formats get no letters.
QString TimeInputMask(const QLocale& locale) {
  const QString format = TimeDisplayFormat(locale);
  const int ap = format.indexOf(QLatin1String("AP"));
  if (ap < 0) return QStringLiteral("99:99:99");
  if (ap == 0) return QStringLiteral("AA 99:99:99");
  return QStringLiteral("99:99:99 AA");
}

QString TimeField::FieldText(const QString& text) const {
  QString result;
  // The hour field can span two separate places, the digits and AP; their texts are joined in part
  // order, e.g. "01" and "PM" become "01PM".
  for (const Part& part : parts) result += text.mid(part.position, part.length);
  return result;
}

QString TimeField::ValueText(int value) const {
  // Fields with a text table look the value up by its offset from the minimum; others are
  // zero-padded to the width of their first part, e.g. month 3 becomes "03".
  if (!texts.isEmpty()) return texts.value(value - minimum);
  const int width = parts.isEmpty() ? 0 : parts.front().length;
  return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

int TimeField::TextIndex(const QString& text) const {
  for (int i = 0; i < texts.size(); ++i) {
    // Matches on the shorter length, case-insensitively, so a partly typed "01p" still finds
    // "01PM". The result is a table index, which equals the value only because the hour minimum is
    // 0.
    const int n = std::min(texts[i].size(), text.size());
    if (texts[i].left(n).compare(text.left(n), Qt::CaseInsensitive) == 0) return i;
  }
  return minimum - 1;
}

bool TimeField::IsValid(const QString& partial) const {
  if (!texts.isEmpty()) {
    const int index = TextIndex(partial);
    return index >= minimum && index <= minimum + range;
  }
  bool ok = false;
  const int a = partial.toInt(&ok);
  if (!ok) return false;
  // A partial number is valid if it lies between the same-length prefixes of the lowest and
  // highest values: for day ("01".."31"), "3" passes but "4" does not.
  const int lo = ValueText(minimum).left(partial.size()).toInt();
  const int hi = ValueText(minimum + range).left(partial.size()).toInt();
  return lo <= a && a <= hi;
}

bool TimeField::PartContains(int partIndex, int pos) const {
  const Part& part = parts[partIndex];
  return part.position <= pos && pos < part.position + part.length;
}

bool TimeField::Value(const QString& text, int& value) const {
  const QString fieldText = FieldText(text);
  if (!texts.isEmpty()) {
    value = TextIndex(fieldText);
    return value >= minimum;
  }
  bool ok = false;
  value = fieldText.toInt(&ok);
  return ok;
}

namespace {

struct Limits {
  int minimum;
  int maximum;
};
// One entry per field, in the same year-to-second order as the validator's fields and
// ParseDateTime's base values.
constexpr Limits kLimits[] = {{1970, 2100}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};

}  // namespace

QTimeValidator::QTimeValidator(const QString& format, QObject* parent) : QValidator(parent) {
  // Groups are split on "||"; within a group, single '|' separates parts, so the hour field can
  // hold both "hh" and "AP".
  QStringList fieldTokens = QStringLiteral("yyyy||MM||dd||hh|AP||mm||ss").split(QStringLiteral("||"));
  QString hourFormat;
  if (format.contains(QLatin1String("hh"))) {
    // For a 12-hour format the hour texts read like "01PM", so the hour field's value runs 0..23
    // while the text shows the twelve-hour form.
    hourFormat = QString(fieldTokens[Hour]).remove(QLatin1Char('|'));
  } else {
    // Without "hh", hours are two-digit 24-hour texts, and the "AP" part is only used if the
    // format contains it.
    hourFormat = QStringLiteral("HH");
    fieldTokens[Hour] = QStringLiteral("HH|AP");
  }
  for (int h = 0; h < 24; ++h) fields[Hour].texts << QTime(h, 0, 0).toString(hourFormat);

  for (int f = 0; f < fieldTokens.size(); ++f) {
    TimeField& field = fields[f];
    field.minimum = kLimits[f].minimum;
    field.range = kLimits[f].maximum - kLimits[f].minimum;
    for (const QString& token : fieldTokens[f].split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
      // The first occurrence of each token fixes its position; tokens absent from the format leave
      // the field without parts, so validation and parsing skip it.
      const int position = format.indexOf(token);
      if (position >= 0) field.parts.push_back({position, int(token.size())});
    }
  }
}

QValidator::State QTimeValidator::validate(QString& text, int& pos) const {
  State state = Acceptable;
  for (const TimeField& field : fields) {
    if (field.parts.isEmpty()) continue;
    int value = 0;
    // A complete in-range field needs no further check.
    if (field.Value(text, value) && value >= field.minimum && value <= field.minimum + field.range)
      continue;
    // Not a finished value: acceptable only as the beginning of one, typed up
    // to the cursor.
    QString prefix;
    State fieldState = Invalid;
    for (int j = 0; j < field.parts.size(); ++j) {
      const TimeField::Part& part = field.parts[j];
      // Only the part holding the cursor may be incomplete, checked up to the cursor. If the
      // cursor is in no part of this field, the field stays Invalid and so does the whole text.
      if (field.PartContains(j, pos)) {
        prefix += text.mid(part.position, pos - part.position);
        fieldState = field.IsValid(prefix) ? Intermediate : Invalid;
        break;
      }
      prefix += text.mid(part.position, part.length);
      if (!field.IsValid(prefix)) break;
    }
    // One bad field rejects the whole text; otherwise any unfinished field lowers the result to
    // Intermediate.
    if (fieldState == Invalid) return Invalid;
    state = Intermediate;
  }
  return state;
}

void QTimeValidator::StepField(QString& text, int pos, int step) const {
  for (const TimeField& field : fields) {
    bool holds = false;
    for (int j = 0; j < field.parts.size() && !holds; ++j) holds = field.PartContains(j, pos);
    if (!holds) continue;
    int value = 0;
    // Unparsable text starts from 0, which is then clamped into range.
    if (!field.Value(text, value)) value = 0;
    const int maximum = field.minimum + field.range;
    value = std::clamp(value, field.minimum, maximum);
    // Stepping stops at the limits and never wraps: month 12 plus one stays 12.
    value = std::clamp(value + step, field.minimum, maximum);
    const QString valueText = field.ValueText(value);
    int offset = 0;
    for (const TimeField::Part& part : field.parts) {
      // The new value text is cut across the parts in order; for a 12-hour field, hour 12 gives
      // "12PM", split into "12" and "PM".
      text.replace(part.position, part.length, valueText.mid(offset, part.length));
      offset += part.length;
    }
    return;
  }
}

QDateTime QTimeValidator::ParseDateTime(const QString& text, const QDateTime& base) const {
  const QDate baseDate = base.date();
  const QTime baseTime = base.time();
  const int baseValues[] = {baseDate.year(), baseDate.month(),  baseDate.day(),
                            baseTime.hour(), baseTime.minute(), baseTime.second()};
  int values[6];
  for (int f = 0; f < 6; ++f) {
    const TimeField& field = fields[f];
    int value = 0;
    // Fields missing from the format, or not parsable, take the base value.
    if (field.parts.isEmpty() || !field.Value(text, value)) value = baseValues[f];
    values[f] = std::clamp(value, field.minimum, field.minimum + field.range);
  }
  // Day is cut to the month's length, so 31 in February 2023 becomes 28.
  values[Day] = std::min(values[Day], QDate(values[Year], values[Month], 1).daysInMonth());
  QDate date(values[Year], values[Month], values[Day]);
  QTime time(values[Hour], values[Minute], values[Second], 0);
  // An invalid time or date falls back to the base's, so the result is never invalid when the base
  // is valid.
  if (!time.isValid()) time = baseTime;
  if (!date.isValid()) date = baseDate;
  return QDateTime(date, time, Qt::LocalTime);
}

}  // namespace time_edit

TimeEditStyle::TimeEditStyle()
    : baseColour(0, 0, 0, 0),
      textColour(114, 183, 255, 255),
      highlightColour(114, 183, 255, 128),
      highlightedTextColour(255, 0, 255, 255),
      displayFormat(time_edit::TimeDisplayFormat() + QLatin1Char(' ') + time_edit::DateDisplayFormat()),
      inputMask(time_edit::TimeInputMask() + QLatin1Char(' ') + time_edit::DateInputMask()) {}

namespace time_edit {

QCustomEdit::QCustomEdit(QWidget* parent, const TimeEditStyle& editStyle)
    : QLineEdit(parent), validator(editStyle.displayFormat), style(editStyle) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFrame(false);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, style.baseColour);
  colours.setColor(QPalette::Text, style.textColour);
  colours.setColor(QPalette::Highlight, style.highlightColour);
  colours.setColor(QPalette::HighlightedText, style.highlightedTextColour);
  setPalette(colours);
  setInputMask(style.inputMask);
  setValidator(&validator);
  connect(this, &QLineEdit::textEdited, this, &QCustomEdit::onTextEdited);
  connect(this, &QLineEdit::editingFinished, this, &QCustomEdit::onEditingFinished);
  connect(this, &QLineEdit::cursorPositionChanged, this, &QCustomEdit::onCursorPositionChanged);
  connect(this, &QLineEdit::selectionChanged, this, &QCustomEdit::onSelectionChanged);
  // Sets the first value and shows it in local time; this also emits DateTimeChanged.
  SetDateTime(QDateTime::currentDateTime(), 0);
  QFont editFont(QStringLiteral("Verdana"), 10);
  editFont.setStyleStrategy(QFont::PreferAntialias);
  setFont(editFont);
  if (!style.background.IsNull()) {
    // Text is inset by half of the background's fixed lengths on each side.
    const int halfWidth = qRound(style.background.FixedLength(0, false) / 2);
    const int halfHeight = qRound(style.background.FixedLength(1, false) / 2);
    setTextMargins(halfWidth, halfHeight, halfWidth, halfHeight);
  }
}

void QCustomEdit::paintEvent(QPaintEvent* event) {
  if (!style.background.IsNull()) {
    QPainter painter(this);
    (hasFocus() ? style.focusedBackground : style.background).Paint(painter, QRectF(rect()));
  }
  QLineEdit::paintEvent(event);
}

QDateTime LocalDateTime(const QDate& date, const QTime& time) {
  namespace pt = boost::posix_time;
  try {
    // A date boost rejects raises std::out_of_range, which is caught below and falls back to Qt's
    // own local reading.
    const boost::gregorian::date day(static_cast<unsigned short>(date.year()), static_cast<unsigned short>(date.month()),
                                     static_cast<unsigned short>(date.day()));
    const pt::ptime local(day, pt::hours(time.hour()) + pt::minutes(time.minute()) + pt::seconds(time.second()) +
                                   pt::milliseconds(time.msec()));
    const pt::ptime utc = utils::LocalPtimeToUtc(local);
    // A local value made from an instant keeps which of a repeated hour's
    // two occurrences it is.
    return QDateTime::fromMSecsSinceEpoch((utc - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_milliseconds(),
                                          Qt::LocalTime);
  } catch (const std::out_of_range&) {
    return QDateTime(date, time, Qt::LocalTime);
  }
}

QDateTime QCustomEdit::InShownZone(const QDateTime& value) const {
  // An offset of 0 stands for local time, not UTC.
  return shownOffset != 0 ? value.toOffsetFromUtc(shownOffset) : value.toLocalTime();
}

QDateTime QCustomEdit::FromShownZone(const QDate& date, const QTime& time) const {
  if (shownOffset == 0) return LocalDateTime(date, time);
  return QDateTime(date, time, Qt::OffsetFromUTC, shownOffset).toLocalTime();
}

void QCustomEdit::SetDate(QDate date) {
  // While editing, outside changes are ignored so they cannot overwrite the user's typing.
  if (editing) return;
  // Calendar days are local dates; the text keeps its zone.
  SetDateTime(LocalDateTime(date, dateTime.toLocalTime().time()), shownOffset);
}

void QCustomEdit::SetDateTime(QDateTime time, int offset) {
  if (editing) return;
  // The change signal is sent before the value is stored; a different zone alone skips the signal.
  if (time != dateTime) {
    QDateTime value = time;
    emit DateTimeChanged(value);
    dateTime = value;
  } else if (offset == shownOffset) {
    return;
  }
  // The same value in another zone is only shown anew.
  shownOffset = offset;
  // setText moves the cursor, so its old position is restored afterwards.
  const int cursor = cursorPosition();
  setText(InShownZone(dateTime).toString(style.displayFormat));
  setCursorPosition(cursor);
}

void QCustomEdit::onTextEdited(const QString&) { editing = true; }

void QCustomEdit::onEditingFinished() {
  if (!editing) return;
  // Cleared first, because SetDateTime below does nothing while the flag is set.
  editing = false;
  // The text shows the shown zone's wall clock: read it back there, with the
  // fields the format lacks taken from the value as shown.
  const QDateTime shown = InShownZone(dateTime);
  const QDateTime typed = validator.ParseDateTime(displayText(), shown);
  // Text that still shows the value leaves it alone: a value in the second
  // occurrence of a repeated hour stays there.
  if (typed.date() == shown.date() && typed.time() == shown.time()) return;
  SetDateTime(FromShownZone(typed.date(), typed.time()), shownOffset);
}

void QCustomEdit::KeepCursorOnCharacter() {
  const int length = displayText().size();
  // With no selection, a cursor past the last character is moved back onto it, so typing always
  // overwrites a character.
  if (!hasSelectedText() && length > 0 && cursorPosition() >= length) setCursorPosition(length - 1);
}

void QCustomEdit::onCursorPositionChanged(int, int) { KeepCursorOnCharacter(); }

void QCustomEdit::onSelectionChanged() { KeepCursorOnCharacter(); }

void QCustomEdit::timerEvent(QTimerEvent* event) {
  // The edit's own 100 ms timer only repaints; any other timer goes to QLineEdit.
  if (event->timerId() == timerId) {
    update();
    return;
  }
  QLineEdit::timerEvent(event);
}

void QCustomEdit::mousePressEvent(QMouseEvent* event) {
  // Focus is taken before the base handler places the cursor.
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  QLineEdit::mousePressEvent(event);
}

void QCustomEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      // Deletion would remove mask positions, so these keys are swallowed.
      event->accept();  // characters are only ever overwritten
      return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      QString text = displayText();
      const int cursor = cursorPosition();
      // Up or Down steps the field under the cursor. Editing is set, so the change is committed
      // when editing finishes.
      validator.StepField(text, cursor, event->key() == Qt::Key_Up ? 1 : -1);
      setText(text);
      setCursorPosition(cursor);
      editing = true;
      event->accept();
      return;
    }
    default:
      QLineEdit::keyPressEvent(event);
  }
}

void QCustomEdit::focusInEvent(QFocusEvent* event) {
  // The repaint timer runs only while the edit has focus and is stopped on focus out.
  if (timerId == 0) timerId = startTimer(100, Qt::CoarseTimer);
  QLineEdit::focusInEvent(event);
  emit OnFocus();
}

void QCustomEdit::focusOutEvent(QFocusEvent* event) {
  if (timerId != 0) {
    killTimer(timerId);
    timerId = 0;
  }
  QLineEdit::focusOutEvent(event);
}

QSize EditTextSize(const QCustomEdit& edit) {
  const QMargins margins = edit.textMargins();
  // The display format pattern itself is measured, not a formatted value; margins plus 2 and 4
  // pixels are added.
  const QSize text = QFontMetrics(edit.font()).size(Qt::TextSingleLine, edit.Style().displayFormat);
  return QSize(text.width() + margins.left() + margins.right() + 2,
               text.height() + margins.top() + margins.bottom() + 4);
}

}  // namespace time_edit
