#include "lib.h"

int main() {
    ov::prepare_process();
    return ov::run();
}
