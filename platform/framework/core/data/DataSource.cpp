#include "platform/framework/core/data/DataSource.h"

#include "platform/framework/core/data/DataSet.h"

TDataLink::~TDataLink()
{
    if (m_source)
        m_source->m_links.removeAll(this);
}

void TDataLink::SetDataSource(TDataSource *source)
{
    if (source == m_source)
        return;
    if (m_source)
        m_source->m_links.removeAll(this);
    m_source = source;
    if (m_source)
        m_source->m_links.append(this);
    ActiveChanged();
}

TDataSet *TDataLink::DataSet() const { return m_source ? m_source->DataSet() : nullptr; }

TDataSource::TDataSource(QObject *parent) : QObject(parent) {}

TDataSource::~TDataSource()
{
    if (m_dataSet)
        m_dataSet->DetachDataSource(this);
    const QList<TDataLink *> links = m_links;
    for (TDataLink *link : links) {
        link->m_source = nullptr;
        link->ActiveChanged();
    }
}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->DetachDataSource(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->AttachDataSource(this);
    const QList<TDataLink *> links = m_links;
    for (TDataLink *link : links)
        link->ActiveChanged();
    OnStateChange(this);
}

TDataSet *TDataSource::DataSet() const { return m_dataSet.data(); }

TDataSetState TDataSource::State() const
{
    return m_dataSet ? m_dataSet->State() : TDataSetState::dsInactive;
}

void TDataSource::BindEventsByName(QObject *form)
{
    const QByteArray name = objectName().toUtf8();
    BindEventByName(OnStateChange, form, name + "StateChange");
    BindEventByName(OnDataChange, form, name + "DataChange");
}

void TDataSource::NotifyDataSetChanged()
{
    const QList<TDataLink *> links = m_links;
    for (TDataLink *link : links)
        link->DataSetChanged();
    OnDataChange(this, nullptr);
}

void TDataSource::NotifyScrolled()
{
    const QList<TDataLink *> links = m_links;
    for (TDataLink *link : links)
        link->DataSetScrolled();
    OnDataChange(this, nullptr);
}

void TDataSource::NotifyRecordChanged(TField *field)
{
    const QList<TDataLink *> links = m_links;
    for (TDataLink *link : links)
        link->RecordChanged(field);
    OnDataChange(this, field);
}

void TDataSource::NotifyStateChanged()
{
    const QList<TDataLink *> links = m_links;
    for (TDataLink *link : links)
        link->StateChanged();
    OnStateChange(this);
}

void TDataSource::DataSetDestroyed()
{
    m_dataSet = nullptr;
    const QList<TDataLink *> links = m_links;
    for (TDataLink *link : links)
        link->ActiveChanged();
}
