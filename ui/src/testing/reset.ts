// For tests: the state that pages share, back to how the program starts.
import { handOver, takeRulePlugin } from '../state/handover';
import { notices } from '../state/notifications';
import { dataUpdate, fetchRun, idleDataUpdate, idleFetchRun, odkWritten, syncProblems } from '../state/sync';

export function resetShared(): void {
  fetchRun.set(idleFetchRun);
  dataUpdate.set(idleDataUpdate);
  syncProblems.set([]);
  odkWritten.set('');
  notices.set([]);
  handOver('');
  takeRulePlugin();
  localStorage.clear();
}
