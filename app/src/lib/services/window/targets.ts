// A zone plan in the request shapes of the engine's check routes.
import type { ColumnTarget, RangeTarget } from '../../api/types';
import { zonePlan, type Zone } from '../../zones/model';

export function planTargets(zones: readonly Zone[]): { columns: ColumnTarget[]; ranges: RangeTarget[] } {
  const plan = zonePlan(zones);
  return { columns: plan.columns.map((c) => ({ ...c })), ranges: plan.ranges.map((r) => ({ ...r })) };
}
