/*
 * Two export widgets. QExportPanel keeps the export tasks in a roll box: each item's entries hold
 * channel names with their ids, and its data holds an ExportTask, which GetTask merges into one
 * task for the row it is in now. QExportControlPanel holds the start, cancel, progress and message
 * controls; its button slots are found by object name, and its clicks go out through its own
 * signals. Posted calls reach their slots by name through Qt's meta-object system, so a call made
 * from another thread is queued to the widgets' thread.
 */
#include "gui/panels/ExportPanels.h"

#include <algorithm>

#include <QGridLayout>
#include <QMetaObject>
#include <QSpacerItem>

#include "config/QApplicationSettings.h"
#include "config/ResourcePaths.h"
#include "widgets/SkinResources.h"

// An item with no data, or with data of another type, gives a default task, so callers read an
// empty task instead of failing.
Storage::ExportTask TaskFromVariant(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<Storage::ExportTask>())
        return value.value<Storage::ExportTask>();
    return Storage::ExportTask();
}

// The roll box uses the extended list, whose items carry task data; the two hooks pass selection
// changes and settings clicks on to CurrentTaskChanged and TaskSelected.
QExportPanel::QExportPanel() : rollBox(new QRollBox(std::make_shared<ExtendedRollBoxList>()))
{
    rollBox->setParent(this);
    rollBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    rollBox->CurrentChanged.connect([this](int) { CurrentTaskChanged(); });
    rollBox->SettingsClicked.connect([this](int index) { TaskSelected(index); });
}

// The current item is replaced by a new one that holds only this name and id as its entry and
// keeps the old item's task data; with no current item nothing changes.
void QExportPanel::AddChannel(const std::wstring& id, const std::wstring& name)
{
    const int index = rollBox->CurrentIndex();
    if (index == -1)
        return;
    const std::shared_ptr<IRollBoxList>& list = rollBox->GetList();
    RollBoxItem item;
    item.AddEntry(QString::fromStdWString(name), QString::fromStdWString(id));
    item.data = list->Item(index).data;
    list->SetItem(index, item);
}

// Only the stored task's interval and row change; its channels and other fields are kept, and a
// row without task data starts from a default task.
void QExportPanel::SetTaskInterval(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to)
{
    const int index = rollBox->CurrentIndex();
    if (index == -1)
        return;
    const std::shared_ptr<IRollBoxList>& list = rollBox->GetList();
    Storage::ExportTask task = TaskFromVariant(list->Item(index).data);
    task.row = index;
    task.FromTime = from;
    task.ToTime = to;
    list->SetItemData(index, QVariant::fromValue(task));
}

void QExportPanel::SetCurrentTask(const Storage::ExportTask& task)
{
    const int index = rollBox->CurrentIndex();
    if (index == -1)
        return;
    rollBox->GetList()->SetItemData(index, QVariant::fromValue(task));
}

// A row out of range or with no entries leaves the caller's task as it was, which CountTasks
// relies on to skip such rows.
void QExportPanel::GetTask(int row, Storage::ExportTask& task)
{
    const std::shared_ptr<IRollBoxList>& list = rollBox->GetList();
    if (row < 0 || row >= list->Count())
        return;
    const RollBoxItem& item = list->Item(row);
    if (item.entries.empty())
        return;
    task = TaskFromVariant(item.data);
    // The row the task is in now: rows move when tasks above are deleted,
    // and progress is reported to this row.
    task.row = row;
    // Entry ids are added to the stored channel ids without duplicates: stored {a} with entries a
    // and b gives {a, b}.
    for (const RollBoxEntry& entry : item.entries) {
        const std::string id = entry.value.toString().toStdString();
        if (std::find(task.ChannelIds.begin(), task.ChannelIds.end(), id) == task.ChannelIds.end())
            task.ChannelIds.push_back(id);
    }
}

// Counts rows whose merged task has at least one channel; a fresh task per row keeps a skipped row
// from counting the previous row's channels.
int QExportPanel::CountTasks()
{
    int count = 0;
    for (int row = 0; row < ItemCount(); ++row) {
        Storage::ExportTask task;
        GetTask(row, task);
        count += task.ChannelIds.empty() ? 0 : 1;
    }
    return count;
}

void QExportPanel::ResetTasks()
{
    const std::shared_ptr<IRollBoxList>& list = rollBox->GetList();
    // The list is cleared and the selection reset while the roll box is detached from it; after
    // reattaching, the two list signals make the box read the emptied list.
    rollBox->DisconnectList();
    list->Clear();
    rollBox->SelectItem(0, false);
    // Media exports have per-task settings; native copies do not.
    rollBox->editable = !QApplicationSettings::Instance().Live.SourceNativeVideo;
    rollBox->ConnectList();
    list->ItemsChanged();
    list->ListChanged();
}

void QExportPanel::PostProgressItem(int row, int percent)
{
    // AutoConnection runs the slot at once on the panel's thread and queues it from any other; the
    // slot is looked up by name, so SetProgressItem must stay invokable under that name.
    QMetaObject::invokeMethod(this, "SetProgressItem", Qt::AutoConnection, Q_ARG(int, row), Q_ARG(int, percent));
}

void QExportPanel::PostSelectTask(int row)
{
    // Same route as PostProgressItem, for the SelectTask slot.
    QMetaObject::invokeMethod(this, "SelectTask", Qt::AutoConnection, Q_ARG(int, row));
}

void QExportPanel::SelectTask(int index)
{
    rollBox->SelectItem(index, true);
}

void QExportPanel::SetProgressItem(int index, int percent)
{
    const std::shared_ptr<IRollBoxList>& list = rollBox->GetList();
    // The list may have changed since the report was queued.
    if (index < 0 || index >= list->Count())
        return;
    list->SetItemProgress(index, percent);
    // Reaching 100 marks the item done; any lower value clears the mark, so a task that runs again
    // shows as not done.
    list->SetItemDone(index, percent == 100 ? 1 : 0);
}

void QExportPanel::resizeEvent(QResizeEvent*)
{
    // The roll box keeps its own height and is centred vertically in a 5-pixel inset: a 100-pixel
    // panel and a 40-pixel box give an area 90 high and a top at 5 + 25 = 30.
    const QRect area = rect().adjusted(5, 5, -5, -5);
    const int h = rollBox->height();
    rollBox->setGeometry(area.left(), area.top() + (area.height() - h) / 2, area.width(), h);
}

QExportControlPanel::QExportControlPanel()
    : header(new QLabel(tr("Export"), this)),
      allTasks(new QPushButton(tr("All tasks"), this)),
      currentTask(new QPushButton(tr("Current task"), this)),
      progress(new QCustomProgressBar()),
      cancel(new QPushButton(this)),
      message(new QLabel(this))
{
    // These object names are what connectSlotsByName, called last, matches to the
    // on_AllTasks_clicked, on_CurrentTask_clicked and on_Cancel_clicked slots, and what the style
    // sheet selects.
    setObjectName("ExportControlPanel");
    header->setObjectName("Header");
    allTasks->setObjectName("AllTasks");
    currentTask->setObjectName("CurrentTask");
    progress->setParent(this);
    progress->setObjectName("ExportProgress");
    cancel->setObjectName("Cancel");
    // A cross reads as "stop" at the button's small size.
    cancel->setText(QStringLiteral("\u2715"));
    cancel->setToolTip(tr("Cancel the export"));
    message->setObjectName("lblMessage");
    // A failed batch's message names tasks: it may need a second line.
    message->setWordWrap(true);

    auto* grid = new QGridLayout(this);
    grid->setMargin(0);
    grid->setContentsMargins(0, 5, 0, 5);
    // Row 0 holds the centred header across all four columns, row 1 the two start buttons between
    // fixed 30-pixel spacers, row 2 the progress bar under the buttons with cancel beside it, and
    // row 3 the message across the width.
    grid->addWidget(header, 0, 0, 1, 4, Qt::AlignHCenter | Qt::AlignVCenter);
    grid->addItem(new QSpacerItem(30, 0, QSizePolicy::Fixed, QSizePolicy::Maximum), 1, 0);
    grid->addWidget(allTasks, 1, 1);
    grid->addWidget(currentTask, 1, 2);
    grid->addItem(new QSpacerItem(30, 0, QSizePolicy::Fixed, QSizePolicy::Maximum), 1, 3);
    progress->setMaximumHeight(5);
    progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(progress, 2, 1, 1, 2);
    grid->addWidget(cancel, 2, 3);
    grid->addWidget(message, 3, 0, 1, 4);

    connect(this, &QExportControlPanel::OnProcessed, progress, &QCustomProgressBar::setValue);
    connect(this, &QExportControlPanel::OnComplete, this, &QExportControlPanel::onComplete);
    message->hide();
    // Cancel is enabled only while a run is under way: StartRun enables it, and a cancel click or
    // completion disables it.
    cancel->setEnabled(false);
    ApplyStyleSheet(ApplicationDirectory(), this, "ExportControlPanel.css");
    QMetaObject::connectSlotsByName(this);
}

void QExportControlPanel::PostMessage(const std::string& text)
{
    InvokeSetMessage(this, text);
}

void QExportControlPanel::StartRun()
{
    cancel->setEnabled(true);
    message->hide();
    progress->show();
    cancel->show();
}

void QExportControlPanel::on_AllTasks_clicked()
{
    StartRun();
    ExportAllTasksClicked();
}

void QExportControlPanel::on_CurrentTask_clicked()
{
    StartRun();
    ExportCurrentTaskClicked();
}

void QExportControlPanel::on_Cancel_clicked()
{
    // Disabled before the signal goes out, so a second click cannot ask for a second cancel.
    cancel->setEnabled(false);
    CancelExportClicked();
}

void QExportControlPanel::onComplete()
{
    cancel->setEnabled(false);
}

void QExportControlPanel::setMessage(const QString& text)
{
    // A non-empty text replaces the progress row with the message; an empty text brings the
    // progress row back and hides the message.
    message->setVisible(!text.isEmpty());
    progress->setVisible(text.isEmpty());
    cancel->setVisible(text.isEmpty());
    message->setText(text);
}

void InvokeSetMessage(QObject* panel, const std::string& text)
{
    // The text is read in the local 8-bit encoding and delivered to the setMessage slot by name,
    // queued when called off the panel's thread.
    QMetaObject::invokeMethod(panel, "setMessage", Qt::AutoConnection,
                              Q_ARG(QString, QString::fromLocal8Bit(text.c_str())));
}
