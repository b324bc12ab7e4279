#pragma once
// The interior-point optimizer run: IPOPT on a nonlinear program in its TNLP
// shape (the run's NLPsolver, or any other TNLP), with the options of a
// user's options file or the built-in set.
//
// Options: when the run settings name an options file that exists, IPOPT
// reads every option from it (only the print file and the file's own name
// are set here); otherwise the built-in set of setIpoptOptions applies, read
// with Initialize(""), so that a stray "ipopt.opt" in the working folder
// cannot override it. A named file that is missing is logged at the error
// level before the built-in options apply.
//
// Outcome: an initialization failure or an invalid option ends the run
// (status 1) with a message naming IPOPT's status; "solved" and "solved to an
// acceptable level" both count as success.
#include <IpIpoptApplication.hpp>
#include <IpTNLP.hpp>

#include <string>

namespace kova {

struct IpoptOutcome {
  Ipopt::ApplicationReturnStatus status = Ipopt::Internal_Error;
  bool success = false;
  // The objective at IPOPT's final iterate, in the program's own sense (not
  // scaled); NaN when IPOPT ended before it had an iterate.
  double objective = 0.0;
};

// The name of an IPOPT status ("Solve_Succeeded", "Invalid_Option", ...).
std::string ipoptStatusName(Ipopt::ApplicationReturnStatus status);

// The built-in IPOPT options, from the run settings.
void setIpoptOptions(Ipopt::IpoptApplication& application);

// Runs IPOPT on the problem and reports the outcome on the log.
IpoptOutcome solveWithIpopt(const Ipopt::SmartPtr<Ipopt::TNLP>& problem);

}  // namespace kova
