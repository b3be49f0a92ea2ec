// Test entry: one application object for the whole run, offscreen, Brazilian locale pinned, on
// behalf of no other user.
#include <gtest/gtest.h>

#include <QLocale>

#include "SoLinux.h"
#include "TKVAplicacao.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  // Run through sudo, the programs the tests start would run as its user; the tests that want
  // that name the user themselves.
  for (const char* variavel : {"SUDO_UID", "SUDO_GID", "PKEXEC_UID"}) qunsetenv(variavel);
  TKVAplicacao aplicacao(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(NovaListaDePulados());
  return RUN_ALL_TESTS();
}
