// The sign-out confirmation: what signing out does to the sync folder, and
// the choice to delete files that exist only on this computer.
import { useState } from "react";
import { closePreferencesWindow, getSignOutPlan, logout } from "../bridge/commands";
import type { SignOutPlan } from "../bridge/records";
import { useAlive, useOnShow } from "../feeds/hooks";
import { WarningIcon } from "../ui/icons";

export function SignOutDialog({ onClose }: { onClose: () => void }) {
  const [plan, setPlan] = useState<SignOutPlan | null>(null);
  const [deleteLocalOnly, setDeleteLocalOnly] = useState(false);
  const alive = useAlive();

  useOnShow(() => {
    getSignOutPlan().then(
      (answer) => alive.current && setPlan(answer),
      () => alive.current && setPlan({ clearsLocalFiles: false, localOnlyCount: 0 }),
    );
  });

  const n = plan?.localOnlyCount ?? 0;
  const confirm = async () => {
    const deleting = n > 0 && deleteLocalOnly;
    onClose();
    try {
      await logout(deleting);
      await closePreferencesWindow();
    } catch {
      // The window stays open; the program keeps the account.
    }
  };

  const one = n === 1;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-4">
      <div role="dialog" aria-modal="true" className="w-full max-w-sm overflow-hidden rounded-xl bg-white shadow-xl">
        <div className="flex flex-col gap-3 px-5 pt-5 pb-3">
          <h2 className="text-sm font-semibold text-gray-900">Sign out of Quenzil?</h2>
          <p className="text-xs leading-relaxed text-gray-600">
            {plan?.clearsLocalFiles
              ? "Your files stay on the server. The local copies are removed and come back the next time you sign in."
              : "Your files stay on the server, and the copies in your sync folder are left as they are."}
          </p>
          {plan === null && <p className="text-xs text-gray-400">Checking for unsynced files…</p>}
          {n > 0 && (
            <label className="flex cursor-pointer items-start gap-2 rounded-lg bg-amber-50 p-3 text-xs text-amber-900">
              <input
                type="checkbox"
                checked={deleteLocalOnly}
                onChange={(e) => setDeleteLocalOnly(e.target.checked)}
                className="mt-0.5"
              />
              <span>
                <span className="flex items-center gap-1 font-medium">
                  <WarningIcon className="h-3 w-3" />
                  Also delete {n} unsynced {one ? "file" : "files"}
                </span>
                <span className="block text-amber-800">
                  {one ? "This file exists" : "These files exist"} only on this PC and {one ? "has" : "have"} never been
                  uploaded. Deleting {one ? "it" : "them"} cannot be undone.
                </span>
              </span>
            </label>
          )}
        </div>
        <div className="flex justify-end gap-2 border-t border-gray-100 px-5 py-3">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg px-3 py-1.5 text-xs font-medium text-gray-600 transition-colors hover:bg-gray-100"
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={plan === null}
            onClick={confirm}
            className="rounded-lg bg-red-600 px-3 py-1.5 text-xs font-medium text-white transition-colors hover:bg-red-700 disabled:opacity-50"
          >
            Sign out
          </button>
        </div>
      </div>
    </div>
  );
}
