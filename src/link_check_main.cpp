// Nothing to run: the program exists so that every library is linked whole once (src/CMakeLists.txt),
// and a function defined twice fails the build.
int main() {
    return 0;
}
