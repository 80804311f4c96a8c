// The sign-out confirmation: what signing out does to the sync folder, and
// the choice to delete files that exist only on this computer. It stays
// open while the sign-out runs, and shows the program's error text when it
// fails (the account is then kept).
import { useState } from "react";
import { closePreferencesWindow, getSignOutPlan, logout } from "../bridge/commands";
import type { SignOutPlan } from "../bridge/records";
import { useCall, useOnShow } from "../feeds/hooks";
import { Dialog } from "../ui/Dialog";
import { ErrorLine } from "../ui/ErrorLine";
import { Icon } from "../ui/icons";

export function SignOutDialog({ onClose }: { onClose: () => void }) {
  const [plan, setPlan] = useState<SignOutPlan | null>(null);
  const [deleteLocalOnly, setDeleteLocalOnly] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const call = useCall();

  useOnShow(() => call(getSignOutPlan(), setPlan, () => setPlan({ clearsLocalFiles: false, localOnlyCount: 0 })));

  const n = plan?.localOnlyCount ?? 0;
  const confirm = () => {
    const deleting = n > 0 && deleteLocalOnly;
    setSigningOut(true);
    setFailure(null);
    call(
      async () => {
        await logout(deleting);
        await closePreferencesWindow();
      },
      onClose,
      (text) => {
        setSigningOut(false);
        setFailure(text);
      },
    );
  };

  const one = n === 1;
  return (
    <Dialog titleId="sign-out-title" initialFocus="[data-cancel]" onClose={onClose}>
      <div className="flex flex-col gap-3 px-5 pt-5 pb-3">
        <h2 id="sign-out-title" className="text-sm font-semibold text-gray-900">
          Sign out of Quenzil?
        </h2>
        <p className="text-xs leading-relaxed text-gray-600">
          {plan?.clearsLocalFiles
            ? "Your files stay on the server. The local copies are removed and come back the next time you sign in."
            : "Your files stay on the server, and the copies in your sync folder are left as they are."}
        </p>
        {plan === null && <p className="text-xs text-gray-600">Checking for unsynced files…</p>}
        {n > 0 && (
          <label className="unsynced-box flex cursor-pointer items-start gap-2 rounded-lg bg-amber-50 p-3 text-xs text-amber-900">
            <input
              type="checkbox"
              checked={deleteLocalOnly}
              onChange={(e) => setDeleteLocalOnly(e.target.checked)}
              className="mt-0.5"
            />
            <span>
              <span className="flex items-center gap-1 font-medium">
                <Icon name="warning" className="h-3 w-3" />
                Also delete {n} unsynced {one ? "file" : "files"}
              </span>
              <span className="block text-amber-800">
                {one ? "This file exists" : "These files exist"} only on this PC and {one ? "has" : "have"} never been
                uploaded. Deleting {one ? "it" : "them"} cannot be undone.
              </span>
            </span>
          </label>
        )}
        {failure !== null && <ErrorLine text={failure} />}
      </div>
      <div className="flex justify-end gap-2 border-t border-gray-100 px-5 py-3">
        <button
          type="button"
          data-cancel
          onClick={onClose}
          className="rounded-lg px-3 py-1.5 text-xs font-medium text-gray-600 transition-colors hover:bg-gray-100"
        >
          Cancel
        </button>
        <button
          type="button"
          data-primary
          disabled={plan === null || signingOut}
          onClick={confirm}
          className="rounded-lg bg-red-600 px-3 py-1.5 text-xs font-medium text-white transition-colors hover:bg-red-700 disabled:opacity-50"
        >
          {signingOut ? "Signing out…" : "Sign out"}
        </button>
      </div>
    </Dialog>
  );
}
