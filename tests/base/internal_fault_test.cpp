/*
 * Checks that a fault raised through internal_fault is caught as InternalFault and gives back
 * exactly its text.
 */
#include "base/internal_fault.h"

#include <gtest/gtest.h>

#include <string>

TEST(InternalFault, CarriesItsFixedText) {
  try {
    ovra::base::internal_fault("cursor outside the retained tokens");
    FAIL() << "no fault thrown";
  } catch (const ovra::base::InternalFault& fault) {
    EXPECT_EQ(std::string(fault.what()), "cursor outside the retained tokens");
  }
}
