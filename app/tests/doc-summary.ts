import type { DocSummary } from '../src/lib/services/summary';
import type { Inventory } from '../src/lib/api/types';
import type { Zone } from '../src/lib/zones/model';

// A file's summary as a fresh, checked file with nothing found has it; `over`
// changes what a test is about.
export const docSummary = (inv: Inventory, zones: Zone[], over: Partial<DocSummary> = {}): DocSummary => ({
  inv,
  zones,
  pivots: [],
  uncovered: [],
  check: { findings: [], residuals: [] },
  samples: {},
  fresh: true,
  unvisited: [],
  cleanChoice: {},
  confirmed: {},
  sheetProposals: {},
  sheetNames: {},
  visitedNames: [],
  ...over,
});
