// A command's error text, shown exactly as the program gave it.
export function ErrorLine({ text }: { text: string }) {
  return (
    <p role="alert" className="rounded-lg bg-red-50 px-3 py-2 text-xs text-red-600 break-words">
      {text}
    </p>
  );
}
