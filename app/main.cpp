/*
 * Hands the command line to RunZentor and returns its result.
 */
#include "app/Zentor.h"

int main(int argc, char **argv)
{
    return RunZentor(argc, argv);
}
