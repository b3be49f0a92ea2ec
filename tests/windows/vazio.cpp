// Carries the program's resources for test_recursos.cpp, which reads them as data; never run.
int main() {
  return 0;
}
