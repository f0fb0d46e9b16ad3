/*
 * Hands the command line to RuvexMain and returns its exit status.
 */
#include "RuvexMain.h"

int main(int argc, char** argv)
{
  return RuvexMain(argc, argv);
}
