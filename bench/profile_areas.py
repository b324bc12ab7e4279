#!/usr/bin/env python3
"""Groups the samples of a perf profile of a whole run by area of the run.

    perf script -i perf.data -F period,ip,sym | bench/profile_areas.py /dev/stdin

Each sample goes to the area of the innermost frame of its call stack that
names one (AMG set-up or cycle, block ILU, GMRES, Jacobian fill, wells, cell
properties, connection fluxes, output, ...); samples whose stack was lost
inside a library built without frame pointers fall back on the leaf's name.
The second table groups self time by what the leaf function is (automatic
differentiation, hypre, dense block kernels, allocator, ...), the third
crosses the two. The last one splits the run into its parts by the outermost
frame that names one: the forward simulation, the derivative-norm check that
the consistency-check mode runs after it (every stored step reloaded from the
result file and linearised again), and start-up; a forward-run time per
Newton iteration should be read from the forward part alone.
"""
import re, sys, collections
PHASES = [  # first frame from the leaf up that matches decides the phase
 (r"hypre_BoomerAMGSetup|AmgHierarchy::setup|hypre_BoomerAMGBuild|hypre_BoomerAMGCreateS|hypre_BoomerAMGCoarsen|hypre_ParCSRMatrixTruncate|hypre_CSRMatrixTranspose|hypre_BoomerAMGCoarseParms|hypre_ParCSRMatMat|hypre_ParCSRMatrixRAP", "linear: AMG set-up (hierarchy build)"),
 (r"^(dpanel_|dcolumn_|dcopy_to_ucol|dpivotL|dpruneL|dsnode|dgstrf|dgstrs|sp_d|dtrsv|daxpy|dgemv|colamd|sp_ienv|dLUMemXpand|dgssv|superlu|SuperLU|dPivot|relax_snode|heap_relax|pthread_mutex)", "linear: SuperLU direct (factor/solve)"),
 (r"hypre_BoomerAMGCycle|hypre_BoomerAMGSolve|AmgHierarchy::solve|hypre_BoomerAMGRelax|hypre_.*Matvec|hypre_GaussElim", "linear: AMG cycle"),
 (r"AMGPre::setupFromCSR|AMGPre::solve", "linear: AMG wrapper (copy/load)"),
 (r"TrueIMPESPre::setup", "linear: CPR set-up (pressure matrix)"),
 (r"BlockILU0::(factor|setup)|BILUPre::setup|BlockJacobiPre::setup", "linear: BILU set-up"),
 (r"BlockILU0::solve|BILUPre::solve|BlockJacobiPre::solve", "linear: BILU solve"),
 (r"toCompressedRows", "linear: CSR conversion"),
 (r"fgmres|GMRES", "linear: GMRES (matvec, orthogonalisation)"),
 (r"BlockMatrixWrapper::assemble|SubRRBlk::assemble|BlockLinearSystem::assemble", "assembly: Jacobian fill"),
 (r"assembleWells|StdWell::|Well::|Facilities::", "assembly: wells"),
 (r"computeAllCellProperties|computeCellProperties", "assembly: cell properties"),
 (r"assembleFluxes", "assembly: connection fluxes"),
 (r"assembleCellTerms", "assembly: accumulation/cell terms"),
 (r"loadStoredState|readRestartState|placeRestartState|OutputWriter::read", "replay: stored-state reload"),
 (r"linearize", "assembly: other"),
 (r"writeOutput|writeStep|OutputWriter::(?!read)|^H5D__write|^H5Dwrite", "output"),
 (r"updateVariables|NewtonSolver::|checkConvergence", "newton update/check"),
 (r"kovaRun|main$", "other in run (init, deck)"),
]
LEAF = [
 (r"^tanglo::", "AD (tanglo)"), (r"^hypre_", "hypre"),
 (r"^kova::(dense|invertDense)", "dense block kernels"),
 (r"malloc|^free$|cfree|operator new|operator delete|_int_free|tcache|unlink_chunk|malloc_consolidate", "allocator"),
 (r"mem(move|set|cpy|cmp)", "memset/memmove"),
 (r"^kova::(PVT|FluidModel|.*Table|RelPerm|.*interpolate)", "kova: fluids/tables"),
 (r"^kova::", "kova other"), (r"^std::", "std"),
]
PARTS = [  # first frame from the root down that matches decides the part
 (r"checkDerivativeNorms|GradientEvaluator::|AdjointSolver::", "consistency check after the run (replay)"),
 (r"Simulator::run$|Simulator::runStep", "forward simulation"),
 (r"Simulator::initiali[sz]e|SimulationData::setup|readDeck|DeckReader|_dl_", "start-up (deck, grid, initial state)"),
]
part = collections.Counter()
phase = collections.Counter(); leaf = collections.Counter(); cross = collections.Counter(); total = 0
def flush(frames):
    global total
    if not frames: return
    total += 1
    kernel = frames[0][0].startswith("ffffffff")
    syms = [s for _, s in frames]
    ph = "unattributed (stack lost)"
    for s in syms:
        m = next((name for pat, name in PHASES if re.search(pat, s)), None)
        if m: ph = m; break
    lf = "kernel" if kernel else next((n for p, n in LEAF if re.search(p, syms[0])), "other/libs")
    pt = next((name for s in reversed(syms) for pat, name in PARTS if re.search(pat, s)), "other")
    phase[ph] += 1; leaf[lf] += 1; cross[(ph, lf)] += 1; part[pt] += 1
frames = []
for line in open(sys.argv[1]):
    line = line.rstrip("\n")
    if not line.strip(): continue
    if not line.startswith("\t"):
        flush(frames); frames = []; continue
    parts = line.strip().split(None, 1)
    sym = parts[1] if len(parts) > 1 else "?"
    sym = re.sub(r"\+0x[0-9a-f]+$", "", sym)
    frames.append((parts[0], sym))
flush(frames)
print("samples", total)
print("\n== phase (inclusive, by innermost matching frame) ==")
for k, v in phase.most_common(): print("%6.2f%%  %s" % (100.0 * v / total, k))
print("\n== self time by leaf area ==")
for k, v in leaf.most_common(): print("%6.2f%%  %s" % (100.0 * v / total, k))
print("\n== phase x leaf area (>0.5%) ==")
for (p, l), v in cross.most_common():
    if v * 200 >= total: print("%6.2f%%  %-42s %s" % (100.0 * v / total, p, l))
print("\n== part of the run (by outermost matching frame) ==")
for k, v in part.most_common(): print("%6.2f%%  %s" % (100.0 * v / total, k))
