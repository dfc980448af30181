// Execution of host scripts against the live widgets.
#include "platform/host/ScriptRunner.h"

#include "contracts/HostRoutines.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "platform/host/HostWindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

using Verb = ScriptCommand::Verb;

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString describe(const QObject *object)
{
    if (!object)
        return QStringLiteral("(nenhum)");
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

QString kindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Error:
        return QStringLiteral("error");
    case MessageKind::Information:
        return QStringLiteral("info");
    case MessageKind::Warning:
        return QStringLiteral("warning");
    case MessageKind::Confirmation:
        return QStringLiteral("confirmation");
    }
    return {};
}

// The logical columns of a view in the order the user sees them, hidden ones left out.
QList<int> visibleColumns(const QAbstractItemView *view)
{
    QList<int> columns;
    const QAbstractItemModel *model = view->model();
    if (!model)
        return columns;
    if (const auto *table = qobject_cast<const QTableView *>(view)) {
        const QHeaderView *header = table->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical))
                columns.append(logical);
        }
        return columns;
    }
    for (int column = 0; column < model->columnCount(); ++column)
        columns.append(column);
    return columns;
}

// The text a widget shows, for `expect text`.
QString shownText(const QObject *object)
{
    if (const auto *action = qobject_cast<const QAction *>(object))
        return action->text();
    if (const auto *combo = qobject_cast<const QComboBox *>(object))
        return combo->currentText();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(object))
        return plain->toPlainText();
    if (const auto *rich = qobject_cast<const QTextEdit *>(object))
        return rich->toPlainText();
    const QVariant text = object->property("text");
    if (text.isValid())
        return text.toString();
    if (const auto *widget = qobject_cast<const QWidget *>(object))
        return widget->windowTitle();
    return {};
}

void activate(QWidget *widget)
{
    QWidget *window = widget->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
}

// The pop-up menu open now that holds `action`, if any.
QMenu *openMenuOf(const QAction *action)
{
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    return menu && menu->actions().contains(const_cast<QAction *>(action)) ? menu : nullptr;
}

int visibleModalWindows()
{
    int count = 0;
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows)
        if (window->isVisible() && window->isModal())
            ++count;
    return count;
}

} // namespace

bool TScriptPresenter::present(MessageKind kind, const QString &text, const QString &title)
{
    m_out << QStringLiteral("[mensagem %1] %2").arg(kindName(kind), text) << Qt::endl;
    // Deep copies: a module's literal texts live in its code, which may be unloaded
    // before the script reads them.
    return RecordingPresenter::present(kind, QString(text.constData(), text.size()),
                                       QString(title.constData(), title.size()));
}

TScriptRunner::TScriptRunner(THostWindow &host, RecordingPresenter &presenter,
                             const QString &scriptName, const QList<ScriptCommand> &commands,
                             const QString &screenshotDir, QTextStream &out, QTextStream &err)
    : m_host(host), m_presenter(presenter), m_scriptName(scriptName), m_commands(commands),
      m_screenshotDir(screenshotDir), m_out(out), m_err(err),
      m_trace(!qEnvironmentVariableIsEmpty("NFSE_SCRIPT_TRACE"))
{
}

void TScriptRunner::start()
{
    m_baseLevel = qMax(1, QThread::currentThread()->loopLevel());
    if (!m_screenshotDir.isEmpty())
        QDir().mkpath(m_screenshotDir);
    scheduleStep();
}

void TScriptRunner::scheduleStep(int delayMs)
{
    if (m_done || m_stepScheduled)
        return;
    m_stepScheduled = true;
    QTimer::singleShot(delayMs, this, &TScriptRunner::step);
}

bool TScriptRunner::ready() const
{
    // Each visible modal window (and an open pop-up menu) runs one nested loop; a
    // deeper loop is someone waiting, such as a server call.
    const int level = QThread::currentThread()->loopLevel();
    const int allowed = m_baseLevel + visibleModalWindows()
                        + (QApplication::activePopupWidget() ? 1 : 0);
    // Modules are unloaded only back at the outermost loop; inside a dialog the
    // script goes on meanwhile.
    const bool unloadPending = !UnLoadingBPLs().isEmpty() && level <= m_baseLevel;
    return level <= allowed && WaitAnimationDepth() == 0 && !unloadPending;
}

void TScriptRunner::step()
{
    m_stepScheduled = false;
    if (m_done)
        return;
    // What the last command released goes now, as it would before a user's next
    // action (only deletions posted by this loop level are run).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!ready()) {
        if (!m_waiting) {
            m_waiting = true;
            m_busySince.start();
            if (m_trace)
                m_err << QStringLiteral("  ocupado: laço %1, janelas modais %2, animação %3, módulos a descarregar %4")
                             .arg(QThread::currentThread()->loopLevel())
                             .arg(visibleModalWindows())
                             .arg(WaitAnimationDepth())
                             .arg(UnLoadingBPLs().size())
                      << Qt::endl;
        } else if (m_busySince.elapsed() > m_busyTimeoutMs) {
            const int line = m_next < m_commands.size() ? m_commands[m_next].line : 0;
            m_err << QStringLiteral("%1:%2: a aplicação ficou ocupada por mais de %3 s")
                         .arg(m_scriptName)
                         .arg(line)
                         .arg(m_busyTimeoutMs / 1000)
                  << Qt::endl;
            ++m_failures;
            finish();
            return;
        }
        scheduleStep(10);
        return;
    }
    m_waiting = false;
    // What a window manager does: a modal window that has just opened becomes the active
    // one (so its focus is where the user would type), and when a window goes away the
    // one below is activated, so that the focus returns where the user left it.
    if (!QApplication::activePopupWidget()) {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && QApplication::activeWindow() != modal)
            activate(modal);
        else if (!QApplication::activeWindow())
            activate(&m_host);
    }
    if (m_next >= m_commands.size()) {
        finish();
        return;
    }
    const ScriptCommand command = m_commands[m_next++];
    if (m_trace)
        m_err << QStringLiteral("%1:%2: %3").arg(m_scriptName).arg(command.line).arg(command.source) << Qt::endl;
    // Scheduled before acting: if the command opens a modal dialog, the next one runs
    // inside the dialog's loop.
    scheduleStep();
    if (!execute(command))
        finish();
}

void TScriptRunner::finish()
{
    if (m_done)
        return;
    m_done = true;
    const int code = m_failures == 0 ? 0 : 1;
    if (code == 0)
        m_out << QStringLiteral("Roteiro %1 concluído: todas as expectativas conferem.")
                     .arg(m_scriptName)
              << Qt::endl;
    else
        m_err << QStringLiteral("Roteiro %1: %2 falha(s).").arg(m_scriptName).arg(m_failures)
              << Qt::endl;
    emit finished(code);
    // Leaves every loop, nested ones included, so that open dialogs end.
    QCoreApplication::exit(code);
}

void TScriptRunner::failExpectation(const ScriptCommand &command, const QString &what)
{
    ++m_failures;
    m_err << QStringLiteral("%1:%2: %3: %4").arg(m_scriptName).arg(command.line).arg(command.source, what)
          << Qt::endl;
    if (!m_screenshotDir.isEmpty()) {
        const QString file = saveScreenshot(QStringLiteral("falha-linha-%1.png").arg(command.line));
        if (!file.isEmpty())
            m_err << QStringLiteral("  imagem: %1").arg(file) << Qt::endl;
    }
}

void TScriptRunner::failCommand(const ScriptCommand &command, const QString &what)
{
    ++m_failures;
    m_err << QStringLiteral("%1:%2: %3: %4").arg(m_scriptName).arg(command.line).arg(command.source, what)
          << Qt::endl;
}

bool TScriptRunner::execute(const ScriptCommand &command)
{
    if (command.isExpectation()) {
        expect(command);
        return true;
    }
    return act(command);
}

QWidget *TScriptRunner::activeWindow() const
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    if (QMdiSubWindow *sub = m_host.mdiArea()->currentSubWindow())
        return sub->widget() ? sub->widget() : sub;
    return &m_host;
}

QObject *TScriptRunner::findNamed(const ScriptCommand &command, QString &error) const
{
    QWidget *scope = nullptr;
    if (!command.window.isEmpty()) {
        QList<QWidget *> candidates = QApplication::topLevelWidgets();
        for (QMdiSubWindow *sub : m_host.mdiArea()->subWindowList())
            if (sub->widget())
                candidates.prepend(sub->widget());
        for (QWidget *candidate : candidates) {
            if (candidate->objectName() == command.window
                || QLatin1String(candidate->metaObject()->className()) == command.window) {
                scope = candidate;
                break;
            }
        }
        if (!scope) {
            error = QStringLiteral("janela %1 não encontrada").arg(command.window);
            return nullptr;
        }
    } else {
        scope = activeWindow();
    }
    auto lookIn = [&](QWidget *root) -> QObject * {
        if (root->objectName() == command.name)
            return root;
        if (QWidget *widget = root->findChild<QWidget *>(command.name))
            return widget;
        return root->findChild<QAction *>(command.name);
    };
    if (QObject *found = lookIn(scope))
        return found;
    // An open pop-up menu covers only part of its window: the rest is still in view.
    if (command.window.isEmpty() && scope == QApplication::activePopupWidget()) {
        QWidget *below = QApplication::activeModalWidget();
        if (!below) {
            QMdiSubWindow *sub = m_host.mdiArea()->currentSubWindow();
            below = sub ? (sub->widget() ? sub->widget() : sub) : &m_host;
        }
        if (QObject *found = lookIn(below))
            return found;
        scope = below;
    }
    // The host's own menus answer from any window, as its menu bar is always there;
    // objects inside other screens do not.
    if (command.window.isEmpty() && scope != &m_host) {
        QObject *found = lookIn(&m_host);
        const auto *widget = qobject_cast<QWidget *>(found);
        if (found && !(widget && m_host.mdiArea()->isAncestorOf(widget))
            && !qobject_cast<QAction *>(found)) {
            return found;
        }
        if (auto *action = qobject_cast<QAction *>(found)) {
            bool insideScreen = false;
            for (QObject *p = action->parent(); p; p = p->parent())
                if (p == m_host.mdiArea())
                    insideScreen = true;
            if (!insideScreen)
                return action;
        }
    }
    // A window itself (a dialog left behind hidden, another screen) by its name.
    if (command.window.isEmpty()) {
        for (int i = 0; i < Application()->ComponentCount(); ++i) {
            QObject *form = Application()->Components(i);
            if (form && form->objectName() == command.name)
                return form;
        }
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            if (window->objectName() == command.name)
                return window;
    }
    error = QStringLiteral("componente %1 não encontrado em %2").arg(command.name, describe(scope));
    return nullptr;
}

QWidget *TScriptRunner::findWidget(const ScriptCommand &command, QString &error) const
{
    QObject *object = findNamed(command, error);
    if (!object)
        return nullptr;
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        error = QStringLiteral("%1 não é um componente visual").arg(command.name);
    return widget;
}

QAbstractItemView *TScriptRunner::findView(const ScriptCommand &command, QString &error) const
{
    QWidget *widget = findWidget(command, error);
    if (!widget)
        return nullptr;
    auto *view = qobject_cast<QAbstractItemView *>(widget);
    if (!view) {
        view = widget->findChild<QAbstractItemView *>();
        if (!view) {
            error = QStringLiteral("%1 não é uma grade").arg(command.name);
            return nullptr;
        }
    }
    if (!view->model()) {
        error = QStringLiteral("a grade %1 não tem dados").arg(command.name);
        return nullptr;
    }
    return view;
}

bool TScriptRunner::act(const ScriptCommand &command)
{
    QString error;
    switch (command.verb) {
    case Verb::Open: {
        Variant param;
        if (command.openArgument == ScriptCommand::OpenArgument::Null)
            param = Variant::null();
        else if (command.openArgument == ScriptCommand::OpenArgument::Company)
            param = Variant::array({Variant(command.text)});
        if (m_host.moduleFileOf(command.name).isEmpty()) {
            failCommand(command, QStringLiteral("tela %1 desconhecida").arg(command.name));
            return false;
        }
        // A failure to open is shown as a message box, which the script can expect.
        m_host.OpenScreen(command.name, param);
        return true;
    }
    case Verb::Focus: {
        QWidget *widget = findWidget(command, error);
        if (!widget) {
            failCommand(command, error);
            return false;
        }
        if (!widget->isVisible() || !widget->isEnabled()) {
            failCommand(command, QStringLiteral("%1 não pode receber o foco (invisível ou desabilitado)")
                                     .arg(command.name));
            return false;
        }
        activate(widget);
        widget->setFocus(Qt::MouseFocusReason);
        return true;
    }
    case Verb::Clear: {
        QWidget *widget = findWidget(command, error);
        if (!widget) {
            failCommand(command, error);
            return false;
        }
        if (!widget->isVisible() || !widget->isEnabled()) {
            failCommand(command, QStringLiteral("%1 não pode receber o foco (invisível ou desabilitado)")
                                     .arg(command.name));
            return false;
        }
        activate(widget);
        widget->setFocus(Qt::MouseFocusReason);
        // What the user does: select all, then delete.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : widget;
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
        QString left;
        if (auto *line = qobject_cast<QLineEdit *>(target)) {
            // A masked edit keeps its separators: only what was typed counts.
            for (const QChar c : line->text())
                if (c.isLetterOrNumber() || line->inputMask().isEmpty())
                    left += c;
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(target)) {
            left = plain->toPlainText();
        } else if (auto *rich = qobject_cast<QTextEdit *>(target)) {
            left = rich->toPlainText();
        } else {
            failCommand(command, QStringLiteral("%1 não é um campo de texto").arg(command.name));
            return false;
        }
        if (!left.isEmpty()) {
            failCommand(command, QStringLiteral("%1 não se deixou apagar (somente leitura?)").arg(command.name));
            return false;
        }
        return true;
    }
    case Verb::Type: {
        QWidget *target = QApplication::focusWidget();
        if (!target) {
            failCommand(command, QStringLiteral("nenhum componente tem o foco"));
            return false;
        }
        for (const QChar c : command.text) {
            const char16_t code = c.toUpper().unicode();
            const Qt::Key key = code < 0x80 ? Qt::Key(code) : Qt::Key_unknown;
            if (!QApplication::focusWidget())
                break;
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), key, QString(c),
                                Qt::NoModifier);
        }
        return true;
    }
    case Verb::Key: {
        // Alt+F4 belongs to the window manager, which the offscreen platform lacks: it
        // closes the active window as its close box does.
        if (command.key == QKeyCombination(Qt::AltModifier, Qt::Key_F4)
            && !QApplication::activePopupWidget()) {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                modal->close();
                return true;
            }
            // The main window: the system ends, and so does the script, with its result
            // (not the application's own exit code).
            m_host.close();
            finish();
            return true;
        }
        // An open pop-up menu holds the keyboard, as on a real display.
        QWidget *target = QApplication::activePopupWidget();
        if (!target) {
            target = QApplication::focusWidget();
            if (!target)
                target = activeWindow();
            activate(target);
        }
        QTest::keyClick(target, command.key.key(), command.key.keyboardModifiers());
        return true;
    }
    case Verb::Click: {
        QObject *object = findNamed(command, error);
        if (!object) {
            failCommand(command, error);
            return false;
        }
        if (auto *action = qobject_cast<QAction *>(object)) {
            // An item of an open pop-up menu is clicked where it shows, so that the menu
            // closes before its command runs, as for a user.
            if (QMenu *menu = openMenuOf(action)) {
                const QRect item = menu->actionGeometry(action);
                if (!action->isVisible() || item.isEmpty()) {
                    failCommand(command, QStringLiteral("%1 não aparece no menu aberto").arg(command.name));
                    return false;
                }
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
                return true;
            }
            // A disabled menu item cannot be chosen; that is what the user would see.
            if (action->isEnabled())
                action->trigger();
            return true;
        }
        auto *widget = static_cast<QWidget *>(object);
        if (!widget->isVisible()) {
            failCommand(command, QStringLiteral("%1 não está visível").arg(command.name));
            return false;
        }
        activate(widget);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        return true;
    }
    case Verb::Choose: {
        QWidget *widget = findWidget(command, error);
        auto *combo = qobject_cast<QComboBox *>(widget);
        if (!combo) {
            failCommand(command, widget ? QStringLiteral("%1 não é uma caixa de seleção").arg(command.name)
                                        : error);
            return false;
        }
        if (command.count >= combo->count()) {
            failCommand(command, QStringLiteral("%1 tem %2 itens").arg(command.name).arg(combo->count()));
            return false;
        }
        if (!combo->isEnabled()) {
            failCommand(command, QStringLiteral("%1 está desabilitado").arg(command.name));
            return false;
        }
        activate(combo);
        combo->setFocus(Qt::MouseFocusReason);
        combo->setCurrentIndex(command.count);
        emit combo->activated(command.count);
        return true;
    }
    case Verb::Check: {
        QWidget *widget = findWidget(command, error);
        auto *button = qobject_cast<QAbstractButton *>(widget);
        if (!button || !button->isCheckable()) {
            failCommand(command, widget ? QStringLiteral("%1 não é marcável").arg(command.name) : error);
            return false;
        }
        if (button->isChecked() == command.flag)
            return true;
        if (!command.flag && button->autoExclusive()) {
            failCommand(command, QStringLiteral("um botão de opção não se desmarca; marque outro do grupo"));
            return false;
        }
        activate(button);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        if (button->isChecked() != command.flag) {
            failCommand(command, QStringLiteral("%1 não mudou (desabilitado?)").arg(command.name));
            return false;
        }
        return true;
    }
    case Verb::Cell:
    case Verb::DblClick:
    case Verb::TitleClick: {
        QAbstractItemView *view = findView(command, error);
        if (!view) {
            failCommand(command, error);
            return false;
        }
        const QList<int> columns = visibleColumns(view);
        if (command.column >= columns.size()) {
            failCommand(command, QStringLiteral("a grade %1 tem %2 colunas").arg(command.name).arg(columns.size()));
            return false;
        }
        const int column = columns[command.column];
        activate(view);
        if (command.verb == Verb::TitleClick) {
            auto *table = qobject_cast<QTableView *>(view);
            if (!table || !table->horizontalHeader()->isVisible()) {
                failCommand(command, QStringLiteral("a grade %1 não mostra títulos").arg(command.name));
                return false;
            }
            QHeaderView *header = table->horizontalHeader();
            const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            return true;
        }
        const int rows = view->model()->rowCount();
        if (command.row >= rows) {
            failCommand(command, QStringLiteral("a grade %1 tem %2 linhas").arg(command.name).arg(rows));
            return false;
        }
        const QModelIndex index = view->model()->index(command.row, column);
        view->scrollTo(index);
        const QPoint at = view->visualRect(index).center();
        if (command.verb == Verb::Cell)
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        else
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        return true;
    }
    case Verb::Pick: {
        QWidget *list = QApplication::activeModalWidget();
        QAbstractItemView *view = list ? list->findChild<QAbstractItemView *>() : nullptr;
        if (!view || !view->model()) {
            failCommand(command, QStringLiteral("nenhuma lista de pesquisa aberta"));
            return false;
        }
        QAbstractItemModel *model = view->model();
        const int rows = model->rowCount();
        for (int row : command.rows) {
            if (row >= rows) {
                failCommand(command, QStringLiteral("a lista tem %1 linhas").arg(rows));
                return false;
            }
        }
        activate(view);
        view->setFocus(Qt::OtherFocusReason);
        const QList<int> columns = visibleColumns(view);
        // A multiple-choice list ticks in its first column.
        const bool multiple = rows > 0 && model->index(0, 0).data(Qt::CheckStateRole).isValid();
        auto clickRow = [&](int row) {
            // The last column: a click there selects the row without touching a tick.
            const QModelIndex index = model->index(row, columns.isEmpty() ? 0 : columns.last());
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
        };
        if (!multiple) {
            if (command.rows.isEmpty()) {
                QTest::keyClick(view, Qt::Key_Escape);
                return true;
            }
            if (command.rows.size() > 1) {
                failCommand(command, QStringLiteral("esta lista aceita uma só linha"));
                return false;
            }
            clickRow(command.rows.first());
            QTest::keyClick(view, Qt::Key_Return);
            return true;
        }
        // Exactly the rows named end up ticked ("none": none), then the list is confirmed.
        for (int row = 0; row < rows; ++row) {
            const bool ticked = model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
            if (ticked == command.rows.contains(row))
                continue;
            clickRow(row);
            QTest::keyClick(view, Qt::Key_Space);
        }
        QTest::keyClick(view, Qt::Key_Return);
        return true;
    }
    case Verb::Close: {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modal->close();
            return true;
        }
        if (QMdiSubWindow *sub = m_host.mdiArea()->currentSubWindow()) {
            sub->close();
            return true;
        }
        failCommand(command, QStringLiteral("nenhuma janela aberta para fechar"));
        return false;
    }
    case Verb::Dump: {
        QAbstractItemView *view = findView(command, error);
        if (!view) {
            failCommand(command, error);
            return false;
        }
        const QList<int> columns = visibleColumns(view);
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column : columns)
                cells.append(model->index(row, column).data(Qt::DisplayRole).toString());
            m_out << cells.join(QLatin1Char('\t')) << Qt::endl;
        }
        return true;
    }
    case Verb::Screenshot: {
        const QString file = saveScreenshot(command.name);
        if (file.isEmpty()) {
            failCommand(command, QStringLiteral("não foi possível gravar a imagem %1").arg(command.name));
            return false;
        }
        m_out << QStringLiteral("Imagem gravada: %1").arg(file) << Qt::endl;
        return true;
    }
    default:
        break;
    }
    failCommand(command, QStringLiteral("comando não executável"));
    return false;
}

void TScriptRunner::expect(const ScriptCommand &command)
{
    QString error;
    switch (command.verb) {
    case Verb::ExpectMessage: {
        if (m_presenter.messages.isEmpty()) {
            failExpectation(command, QStringLiteral("nenhuma mensagem foi mostrada"));
            return;
        }
        const RecordedMessage message = m_presenter.takeFirst();
        const MessageKind wanted = command.messageType == ScriptCommand::MessageType::Error
                                       ? MessageKind::Error
                                       : MessageKind::Information;
        if (message.kind != wanted || message.text != command.text)
            failExpectation(command, QStringLiteral("mostrada a mensagem %1 %2")
                                         .arg(kindName(message.kind), quoted(message.text)));
        return;
    }
    case Verb::ExpectNoMessage:
        if (!m_presenter.messages.isEmpty())
            failExpectation(command, QStringLiteral("há mensagem não esperada: %1 %2")
                                         .arg(kindName(m_presenter.messages.first().kind),
                                              quoted(m_presenter.messages.first().text)));
        return;
    case Verb::ExpectEnabled:
    case Verb::ExpectVisible: {
        QObject *object = findNamed(command, error);
        if (!object) {
            failExpectation(command, error);
            return;
        }
        bool actual = false;
        if (auto *action = qobject_cast<QAction *>(object))
            actual = command.verb == Verb::ExpectEnabled ? action->isEnabled() : action->isVisible();
        else if (auto *widget = qobject_cast<QWidget *>(object))
            actual = command.verb == Verb::ExpectEnabled ? widget->isEnabled() : widget->isVisible();
        if (actual != command.flag)
            failExpectation(command, QStringLiteral("obtido %1").arg(actual ? QStringLiteral("yes")
                                                                         : QStringLiteral("no")));
        return;
    }
    case Verb::ExpectChecked: {
        QObject *object = findNamed(command, error);
        if (!object) {
            failExpectation(command, error);
            return;
        }
        const auto *button = qobject_cast<QAbstractButton *>(object);
        const auto *action = qobject_cast<QAction *>(object);
        if (!(button && button->isCheckable()) && !(action && action->isCheckable())) {
            failExpectation(command, QStringLiteral("%1 não é marcável").arg(command.name));
            return;
        }
        const bool actual = button ? button->isChecked() : action->isChecked();
        if (actual != command.flag)
            failExpectation(command, QStringLiteral("obtido %1").arg(actual ? QStringLiteral("yes")
                                                                         : QStringLiteral("no")));
        return;
    }
    case Verb::ExpectText: {
        QObject *object = findNamed(command, error);
        if (!object) {
            failExpectation(command, error);
            return;
        }
        const QString actual = shownText(object);
        if (actual != command.text)
            failExpectation(command, QStringLiteral("o texto é %1").arg(quoted(actual)));
        return;
    }
    case Verb::ExpectFocus: {
        QWidget *widget = findWidget(command, error);
        if (!widget) {
            failExpectation(command, error);
            return;
        }
        QWidget *focus = QApplication::focusWidget();
        const bool same = focus && (focus == widget || widget->focusProxy() == focus
                                    || focus->focusProxy() == widget);
        if (!same)
            failExpectation(command, QStringLiteral("o foco está em %1").arg(describe(focus)));
        return;
    }
    case Verb::ExpectRows: {
        QAbstractItemView *view = findView(command, error);
        if (!view) {
            failExpectation(command, error);
            return;
        }
        const int rows = view->model()->rowCount();
        if (rows != command.count)
            failExpectation(command, QStringLiteral("a grade tem %1 linhas").arg(rows));
        return;
    }
    case Verb::ExpectCell: {
        QAbstractItemView *view = findView(command, error);
        if (!view) {
            failExpectation(command, error);
            return;
        }
        const QList<int> columns = visibleColumns(view);
        const int rows = view->model()->rowCount();
        if (command.row >= rows || command.column >= columns.size()) {
            failExpectation(command, QStringLiteral("a grade tem %1 linhas e %2 colunas")
                                         .arg(rows)
                                         .arg(columns.size()));
            return;
        }
        const QString actual =
            view->model()->index(command.row, columns[command.column]).data(Qt::DisplayRole).toString();
        if (actual != command.text)
            failExpectation(command, QStringLiteral("a célula mostra %1").arg(quoted(actual)));
        return;
    }
    default:
        return;
    }
}

int ScreenPictureTitleHeight() { return QFontMetrics(QApplication::font()).height() + 8; }

namespace {

// What a window manager would put a frame around: ordinary windows and dialogs.
bool framed(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return (type == Qt::Window || type == Qt::Dialog) && !window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// The window's place on the desktop, its frame included when it gets one.
QRect outerRect(const QWidget *window)
{
    const QRect client(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (!framed(window))
        return client;
    return client.adjusted(-1, -1 - ScreenPictureTitleHeight(), 1, 1);
}

void drawFrame(QPainter &painter, const QWidget *window, const QRect &outer)
{
    const QPalette palette = QApplication::palette();
    const bool active = window == QApplication::activeWindow();
    const QColor bar = active ? palette.color(QPalette::Active, QPalette::Highlight) : QColor(0x8c, 0x8c, 0x8c);
    const QColor text = active ? palette.color(QPalette::Active, QPalette::HighlightedText) : QColor(Qt::white);
    painter.fillRect(outer, bar);
    QRect title(outer.left() + 1, outer.top() + 1, outer.width() - 2, ScreenPictureTitleHeight());
    title.adjust(8, 0, -8, 0);
    QFont font = QApplication::font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(text);
    const QString caption = QFontMetrics(font).elidedText(window->windowTitle(), Qt::ElideRight, title.width());
    painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeft, caption);
}

} // namespace

QPixmap ComposeScreenPicture(QWidget &mainWindow)
{
    const QPixmap base = mainWindow.grab();
    const QRect mainRect(mainWindow.mapToGlobal(QPoint(0, 0)), mainWindow.size());
    // Framed windows first, pop-ups (menus, lists) last: they show above them all, and
    // the active window above the other framed ones.
    QList<QWidget *> windows;
    const auto topLevels = QApplication::topLevelWidgets();
    for (QWidget *window : topLevels)
        if (window != &mainWindow && window->isVisible() && window->windowType() != Qt::ToolTip)
            windows.append(window);
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget *a, const QWidget *b) {
        const auto rank = [](const QWidget *w) {
            return !framed(w) ? 2 : (w == QApplication::activeWindow() ? 1 : 0);
        };
        return rank(a) < rank(b);
    });
    QRect canvas = mainRect;
    for (const QWidget *window : std::as_const(windows))
        canvas |= outerRect(window);
    if (canvas == mainRect && windows.isEmpty())
        return base;

    const qreal ratio = base.devicePixelRatio();
    QPixmap picture(canvas.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(0x3a, 0x4a, 0x5a));
    QPainter painter(&picture);
    const QPoint origin = canvas.topLeft();
    painter.drawPixmap(mainRect.topLeft() - origin, base);
    for (QWidget *window : std::as_const(windows)) {
        const QRect outer = outerRect(window).translated(-origin);
        if (framed(window))
            drawFrame(painter, window, outer);
        painter.drawPixmap(window->mapToGlobal(QPoint(0, 0)) - origin, window->grab());
    }
    painter.end();
    return picture;
}

QString TScriptRunner::saveScreenshot(const QString &fileName) const
{
    QString path = fileName;
    if (QFileInfo(path).isRelative() && !m_screenshotDir.isEmpty())
        path = QDir(m_screenshotDir).filePath(fileName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QPixmap picture = ComposeScreenPicture(m_host);
    if (!picture.save(path, "PNG"))
        return {};
    return QFileInfo(path).absoluteFilePath();
}
