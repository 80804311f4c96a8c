// Account: who is signed in, to which server, and the way to sign out.
import { Section } from "./controls";

interface AccountTabProps {
  initials: string;
  username: string;
  email: string;
  serverUrl: string;
  onSignOut: () => void;
}

export function AccountTab({ initials, username, email, serverUrl, onSignOut }: AccountTabProps) {
  return (
    <div className="flex flex-col gap-5">
      <div className="flex items-center gap-3">
        <span className="flex h-12 w-12 items-center justify-center rounded-full bg-blue-100 text-lg font-bold text-blue-700">
          {initials}
        </span>
        <div className="min-w-0">
          <div data-username className="text-sm font-semibold text-gray-800">
            {username || "—"}
          </div>
          <div data-email className="text-xs text-gray-500">
            {email || "—"}
          </div>
        </div>
      </div>
      <Section label="Server">
        <div data-server className="truncate text-sm text-gray-600">
          {serverUrl || "—"}
        </div>
      </Section>
      <div>
        <button
          type="button"
          onClick={onSignOut}
          className="rounded-lg border border-red-200 px-4 py-2 text-sm font-medium text-red-600 transition-colors hover:bg-red-50"
        >
          Sign out
        </button>
      </div>
    </div>
  );
}
