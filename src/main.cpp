#include "lib.h"

int main(int argc, char** argv) {
    ov::prepare_process();
    return ov::run(argc, argv);
}
