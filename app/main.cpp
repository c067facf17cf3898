/*
 * Hands the command line to runApplication and returns its exit status.
 */
#include "app/Application.h"

int main(int argc, char **argv)
{
    return vesk::halvane::runApplication(argc, argv);
}
