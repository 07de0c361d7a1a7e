// The baseline of the start figure: a Qt program that shows one empty window with a
// title, and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Zalvo 统一通信 登录"));
  window.resize(340, 470);
  window.show();
  return app.exec();
}
