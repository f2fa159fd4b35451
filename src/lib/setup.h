/*
 * Declares the startup, second-launch and refocus entry points, which act on the main window.
 */
#pragma once
#include <QString>
#include <QStringList>

namespace quorvane_lib {

class App;

void setup(App& app);
void handle_second_instance(App& app, const QStringList& args, const QString& cwd);
void focus_main_window(App& app);

}  // namespace quorvane_lib
